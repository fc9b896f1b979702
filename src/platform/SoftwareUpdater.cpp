// Signed-feed update checks. The feed's signature is checked before any of its content is
// believed, and the download page it names must itself be HTTPS.
#include "platform/SoftwareUpdater.h"

#include "platform/Clock.h"
#include "platform/JsonCodec.h"
#include "platform/RemoteBaseUrl.h"
#include "platform/UserDefaults.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVersionNumber>
#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace pelmar {

namespace {
// Fetches a signed update feed over HTTPS and tells the caller whether it names a version newer
// than the running one. A check downloads a size-limited body, has the verifier accept the
// signature over the decoded payload, and only then parses the payload and compares versions. The
// automatic loop runs the same check repeatedly and hands each outcome to a callback. The on/off
// setting and the last check time live in the shared defaults store, so they are read afresh
// whenever needed.
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

const QString kUnreadable = QStringLiteral("The update information could not be read.");

// Parsing stops at the first character that does not fit, and `suffix` receives that index.
// "1.2.0" gives 5, equal to its length, and passes; "1.2.0-beta" also gives 5 but is 10 long, so
// it is refused. Empty text yields a null version.
std::optional<QVersionNumber> strictVersion(const QString &text)
{
    qsizetype suffix = 0;
    const QVersionNumber version = QVersionNumber::fromString(text, &suffix);
    if (version.isNull() || suffix != text.size())
        return std::nullopt;
    return version;
}

QByteArray strictBase64(const QString &text)
{
    // Without the abort option Qt skips characters outside the alphabet, so damaged text would
    // still decode to something. Empty text decodes without error and therefore needs its own
    // test.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || text.isEmpty())
        throw UpdateCheckError(kUnreadable);
    return *decoded;
}
} // namespace

SoftwareUpdater::SoftwareUpdater(QNetworkAccessManager &network, UserDefaults &defaults, Clock &clock, Options options)
    : m_network(network)
    , m_defaults(defaults)
    , m_clock(clock)
    , m_options(std::move(options))
{
}

bool SoftwareUpdater::isConfigured() const
{
    // The presence test comes first because both later tests dereference the optional.
    return m_options.feedUrl && m_options.feedUrl->scheme() == QLatin1String("https")
        && RemoteBaseUrl::isAllowed(*m_options.feedUrl) && bool(m_options.verifier);
}

bool SoftwareUpdater::automaticallyChecksForUpdates() const
{
    return m_defaults.boolean(QString::fromLatin1(automaticChecksKey)).value_or(true);
}

void SoftwareUpdater::setAutomaticallyChecksForUpdates(bool on)
{
    m_defaults.setBoolean(QString::fromLatin1(automaticChecksKey), on);
}

std::optional<Date> SoftwareUpdater::lastUpdateCheckDate() const
{
    // NaN is turned away here because std::clamp would hand it back unchanged: its comparisons
    // with both bounds are false.
    const auto seconds = m_defaults.doubleValue(QString::fromLatin1(lastCheckDateKey));
    if (!seconds || std::isnan(*seconds))
        return std::nullopt;
    // The file may hold any number, infinities included: a check was made between 1970
    // and the end of year 9999, and every later sum with the date stays finite.
    constexpr double earliest = -Date::referenceDateUnixSeconds;
    constexpr double latest = 253'402'300'799.0 - Date::referenceDateUnixSeconds;
    return Date::fromSecondsSinceReferenceDate(std::clamp(*seconds, earliest, latest));
}

bool SoftwareUpdater::isNewer(const QString &candidate, const QString &current)
{
    // If either text fails the strict parse the answer is false, so an unparsable running version
    // is never offered an update. Segments compare as numbers: 0.10.0 is newer than 0.9.0.
    const auto a = strictVersion(candidate);
    const auto b = strictVersion(current);
    return a && b && QVersionNumber::compare(*a, *b) > 0;
}

UpdateItem SoftwareUpdater::readFeed(const QByteArray &document, const SignatureVerifier &verifier)
{
    // This static function can be called without isConfigured(), and calling an empty
    // std::function would throw std::bad_function_call instead of an UpdateCheckError.
    if (!verifier)
        throw UpdateCheckError(QStringLiteral("Software updates are not set up in this build."));
    QByteArray payload;
    QByteArray signature;
    try {
        const QJsonValue envelope = json::parseDocument(document);
        if (!envelope.isObject())
            throw UpdateCheckError(kUnreadable);
        const json::ObjectReader reader(envelope.toObject());
        // The signature covers the decoded bytes, not the base64 text, and those same bytes are
        // parsed below.
        payload = strictBase64(reader.required<QString>(u"payload"));
        signature = strictBase64(reader.required<QString>(u"signature"));
    } catch (const json::DecodeError &) {
        throw UpdateCheckError(kUnreadable);
    }
    // Nothing of the payload is read before its signature holds.
    if (!verifier(payload, signature))
        throw UpdateCheckError(QStringLiteral("The update information is not signed by Pelmar's key, so it was ignored."));

    UpdateItem item;
    try {
        const QJsonValue body = json::parseDocument(payload);
        if (!body.isObject())
            throw UpdateCheckError(kUnreadable);
        const json::ObjectReader reader(body.toObject());
        item.version = reader.required<QString>(u"version");
        item.displayVersion = reader.optional<QString>(u"displayVersion").value_or(item.version);
        // Strict mode leaves a malformed address invalid instead of repairing it, so the isValid()
        // test below can refuse it.
        item.downloadPage = QUrl(reader.required<QString>(u"downloadPage"), QUrl::StrictMode);
    } catch (const json::DecodeError &) {
        throw UpdateCheckError(kUnreadable);
    }
    // A version that isNewer() could not parse is an error here; otherwise it would pass for "no
    // update".
    if (!strictVersion(item.version) || item.displayVersion.trimmed().isEmpty() || item.displayVersion.size() > 64)
        throw UpdateCheckError(kUnreadable);
    if (!item.downloadPage.isValid() || item.downloadPage.scheme() != QLatin1String("https")
        || !RemoteBaseUrl::isAllowed(item.downloadPage))
        throw UpdateCheckError(kUnreadable);
    return item;
}

QCoro::Task<std::optional<UpdateItem>> SoftwareUpdater::check(StopToken stop)
{
    stop.throwIfStopped();
    if (!isConfigured())
        throw UpdateCheckError(QStringLiteral("Software updates are not set up in this build."));

    QNetworkRequest request(*m_options.feedUrl);
    request.setTransferTimeout(30000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    if (m_options.tls)
        request.setSslConfiguration(*m_options.tls);

    // Declared before the stop callback, so the callback is destroyed first and never outlives its
    // reply.
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(m_network.get(request));
    const StopCallback abortWhenStopped = abortOnStop(reply.get(), stop);
    QNetworkReply *const pending = reply.get();
    // A feed is small; an answer that keeps growing is cut off instead of filling memory.
    bool tooLarge = false;
    QObject::connect(pending, &QNetworkReply::downloadProgress, pending, [pending, &tooLarge](qint64 received, qint64) {
        if (received > maximumFeedBytes && !tooLarge) {
            // Set before abort(), which can emit signals during the call, so a nested progress
            // signal does not abort again.
            tooLarge = true;
            pending->abort();
        }
    });
    co_await pending;
    stop.throwIfStopped();
    // Stored before the outcome is judged, so failures count as checks; a stopped check has
    // already thrown and leaves the old date.
    m_defaults.setDouble(QString::fromLatin1(lastCheckDateKey), m_clock.now().secondsSinceReferenceDate);

    // Must precede the error test: abort() also sets a reply error, which would be reported as a
    // server or connection problem.
    if (tooLarge)
        throw UpdateCheckError(kUnreadable);
    if (reply->error() != QNetworkReply::NoError) {
        // Zero means no HTTP status arrived, hence the connection message; a 404 is reported with
        // its number.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 0)
            throw UpdateCheckError(QStringLiteral("The update server answered with an error (%1).").arg(status));
        throw UpdateCheckError(QStringLiteral("Pelmar could not reach the update server. Check your connection and try again."));
    }
    if (reply->bytesAvailable() > maximumFeedBytes)
        throw UpdateCheckError(kUnreadable);
    // Reading one byte past the limit makes an oversized body detectable: up to 262,145 bytes are
    // read, and that size fails the next test.
    const QByteArray body = reply->read(maximumFeedBytes + 1);
    if (body.size() > maximumFeedBytes)
        throw UpdateCheckError(kUnreadable);

    UpdateItem item = readFeed(body, m_options.verifier);
    if (!isNewer(item.version, m_options.currentVersion))
        co_return std::nullopt;
    co_return item;
}

QCoro::Task<void> SoftwareUpdater::runAutomaticChecks(ResultHandler onResult, StopToken stop)
{
    while (true) {
        stop.throwIfStopped();
        // Evaluated each round, so a changed setting takes effect when the current wait ends.
        if (automaticallyChecksForUpdates() && isConfigured()) {
            std::optional<UpdateItem> found;
            std::exception_ptr failure;
            try {
                auto checking = check(stop);
                found = co_await checking;
            } catch (const CancelledError &) {
                throw;
            } catch (...) {
                // Kept for later so that `onResult` runs outside the try block; an exception from
                // the handler itself ends the loop.
                failure = std::current_exception();
            }
            stop.throwIfStopped();
            if (onResult)
                onResult(found, failure);
        }
        // The wait starts after the check and handler finish, and also runs when checks are off,
        // which keeps the loop from spinning.
        auto waiting = m_clock.sleep(m_options.automaticInterval, stop);
        co_await waiting;
    }
}

} // namespace pelmar
