// The request core of the delegation client: one HTTPS exchange with a 45 s deadline on
// the injected clock, a bounded answer, same-origin redirects and the error framing.
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/SystemClock.h"
#include "services/signin/OAuthTokenRequest.h"
#include "services/delegation/AdminMailServiceShared.h"
#include "services/http/BoundedExchange.h"
#include "services/http/SameOriginRedirectPolicy.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <qcoro/qcoronetworkreply.h>

namespace pelmar {

namespace {

struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

struct RawAnswer
{
    std::optional<int> status;
    QByteArray body;
    QByteArray location;
};

struct Deadline
{
    StopSource stop;
    bool expired = false;
};

// Ends the whole call, redirects included, once the time is up; stopped when the call ends.
QCoro::Task<void> watch(Clock &clock, std::shared_ptr<Deadline> deadline, StopToken callEnded)
{
    QCoro::Task<void> sleeping = clock.sleep(AdminMailService::requestTimeout, callEnded);
    co_await sleeping;
    deadline->expired = true;
    deadline->stop.requestStop();
}

QNetworkAccessManager *makeNetwork()
{
    auto *network = new QNetworkAccessManager;
    // Every listing and attachment comes from the service; cookies live only as long as
    // the client.
    network->setCache(nullptr);
    network->setCookieJar(new QNetworkCookieJar(network));
    network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    return network;
}

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

QCoro::Task<RawAnswer> transfer(QNetworkAccessManager &network, QNetworkRequest request, QByteArray method,
                                std::optional<QByteArray> body, qint64 answerBound, std::shared_ptr<Deadline> deadline)
{
    QNetworkReply *sent = nullptr;
    if (body)
        sent = network.sendCustomRequest(request, method, *body);
    else if (method == QByteArrayLiteral("GET"))
        sent = network.get(request);
    else
        sent = network.sendCustomRequest(request, method);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(sent);
    const StopCallback abortWhenLate = abortOnStop(reply.get(), deadline->stop.token());

    // A broken or hostile service must not make us buffer without limit.
    auto tooLarge = std::make_shared<bool>(false);
    QNetworkReply *watched = reply.get();
    const auto abortWhenTooLarge = [watched, tooLarge, answerBound](qint64 size) {
        if (size > answerBound && !*tooLarge) {
            *tooLarge = true;
            watched->abort();
        }
    };
    QObject::connect(watched, &QNetworkReply::metaDataChanged, watched, [watched, abortWhenTooLarge] {
        const QVariant length = watched->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            abortWhenTooLarge(length.toLongLong());
    });
    QObject::connect(watched, &QNetworkReply::downloadProgress, watched,
                     [abortWhenTooLarge](qint64 received, qint64) { abortWhenTooLarge(received); });
    QCoro::Task<bool> finishing = qCoro(watched).waitForFinished();
    co_await finishing;

    if (deadline->expired)
        throw OAuthTransportError(QNetworkReply::TimeoutError, http::transportSentence(QNetworkReply::TimeoutError));
    if (*tooLarge)
        throw http::AnswerTooLargeError();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        const QNetworkReply::NetworkError error = reply->error();
        if (error != QNetworkReply::NoError)
            throw OAuthTransportError(error, http::transportSentence(error));
        co_return RawAnswer{std::nullopt, reply->readAll(), {}};
    }
    co_return RawAnswer{status.toInt(), reply->readAll(), reply->rawHeader(QByteArrayLiteral("Location"))};
}

QNetworkRequest makeRequest(const QUrl &url, const std::optional<QString> &token, bool hasBody,
                            const std::optional<QSslConfiguration> &tls)
{
    QNetworkRequest request(url);
    // Redirects are decided by SameOriginRedirectPolicy, never by the network layer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // No load control: the client has no cache anyway, and AlwaysNetwork would add
    // "Cache-Control" and "Pragma" to every GET, headers the service refuses.
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (tls)
        request.setSslConfiguration(*tls);
    if (token)
        request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8());
    if (hasBody)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return request;
}

// The service's own sentence when its error body carries one.
std::optional<QString> failureMessage(const QByteArray &body)
{
    try {
        const QJsonValue value = json::parseDocument(body);
        if (!value.isObject())
            return std::nullopt;
        return json::ObjectReader(value.toObject()).optional<QString>(QLatin1StringView("message"));
    } catch (const json::DecodeError &) {
        return std::nullopt;
    }
}

QByteArray encodeBody(const AdminMailService::Body &body)
{
    QJsonObject object;
    for (auto it = body.cbegin(); it != body.cend(); ++it)
        object.insert(it.key(), it.value());
    return json::encodeValue(object);
}

} // namespace

AdminMailService::Shared::Shared(Transport transport)
    : network(makeNetwork(), [](QNetworkAccessManager *manager) { manager->deleteLater(); })
    , clock(transport.clock ? *transport.clock : static_cast<Clock &>(SystemClock::shared()))
    , tls(std::move(transport.tls))
{
}

QCoro::Task<QByteArray> AdminMailService::send(QString path, QByteArray method, std::optional<QString> token,
                                               std::optional<Body> body, QList<QueryItem> query,
                                               qint64 answerBound) const
{
    // Everything below uses these copies: the object this was called on may go away.
    const std::shared_ptr<Shared> shared = m_shared;
    const QUrl first = requestURL(path, query);

    auto deadline = std::make_shared<Deadline>();
    StopSource callEnded;
    startTask(watch(shared->clock, deadline, callEnded.token()));
    struct EndWatch
    {
        StopSource &source;
        ~EndWatch() { source.requestStop(); }
    } endWatch{callEnded};

    QUrl url = first;
    std::optional<QByteArray> bodyBytes;
    if (body)
        bodyBytes = encodeBody(*body);
    for (int hop = 0;; ++hop) {
        QCoro::Task<RawAnswer> exchanging = transfer(*shared->network, makeRequest(url, token, bodyBytes.has_value(), shared->tls),
                                                     method, bodyBytes, answerBound, deadline);
        RawAnswer answer = co_await exchanging;
        const int status = answer.status.value_or(0);
        if (status >= 200 && status <= 299)
            co_return answer.body;

        if (isRedirect(status) && hop < maxRedirects && !answer.location.isEmpty()) {
            const QUrl target = url.resolved(QUrl::fromEncoded(answer.location, QUrl::StrictMode));
            if (SameOriginRedirectPolicy::allows(first, target)) {
                // As browsers do: 303, and 301/302 after a POST, continue as a GET without body.
                if (status == 303 || ((status == 301 || status == 302) && method == QByteArrayLiteral("POST"))) {
                    method = QByteArrayLiteral("GET");
                    bodyBytes.reset();
                }
                url = target;
                continue;
            }
        }
        if (std::optional<QString> message = failureMessage(answer.body))
            throw AdminServiceError(*message, status);
        throw AdminServiceError(AdminServiceError::unavailableSentence(status), status);
    }
}

} // namespace pelmar
