// The one request core of both sign-in services: a form POST to a token endpoint.
// Owns the request's shape (header, 60 s limit), transport failures and reading failed answers.
#include "services/signin/OAuthTokenRequest.h"

#include "platform/JsonCodec.h"
#include "platform/RemoteBaseUrl.h"
#include "support/signin/FormURLEncoder.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace pelmar {

namespace {

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

std::optional<QString> utf8Text(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QCoro::Task<OAuthTokenAnswer> OAuthTokenRequest::post(QNetworkAccessManager &network, QUrl endpoint,
                                                      QMap<QString, QString> fields, StopToken stop)
{
    stop.throwIfStopped();
    // The form carries codes, refresh tokens and the client secret.
    RemoteBaseUrl::require(endpoint);
    QNetworkRequest request(endpoint);
    request.setTransferTimeout(int(std::chrono::milliseconds(timeout).count()));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // The form carries codes, verifiers, refresh tokens and the client secret; a 307 or 308
    // would post it again wherever it points, so only the endpoint's own origin is followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);

    // Left re-sendable by the network layer: a refresh repeated after a lost answer only
    // mints another access token, and a code exchanged twice is refused the second time
    // without harm, so neither is worth failing over a dropped connection.
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(network.post(request, FormURLEncoder::encode(fields)));
    const StopCallback abortWhenStopped = abortOnStop(reply.get(), stop);
    QNetworkReply *const pending = reply.get();
    auto tooLarge = std::make_shared<bool>(false);
    const auto abortWhenTooLarge = [pending, tooLarge](qint64 size) {
        if (size > maximumAnswerBytes && !*tooLarge) {
            *tooLarge = true;
            pending->abort();
        }
    };
    QObject::connect(pending, &QNetworkReply::metaDataChanged, pending, [pending, abortWhenTooLarge] {
        const QVariant length = pending->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            abortWhenTooLarge(length.toLongLong());
    });
    QObject::connect(pending, &QNetworkReply::downloadProgress, pending,
                     [abortWhenTooLarge](qint64 received, qint64) { abortWhenTooLarge(received); });
    co_await pending;
    stop.throwIfStopped();
    if (*tooLarge)
        throw OAuthTransportError(QNetworkReply::UnknownContentError, QStringLiteral("The answer is too large."));

    const QNetworkReply::NetworkError error = reply->error();
    // A refused redirect still carries the 3xx status; it is a failure of its own, not an
    // answer with an empty body.
    if (error == QNetworkReply::InsecureRedirectError || error == QNetworkReply::TooManyRedirectsError)
        throw OAuthTransportError(error, http::transportSentence(error));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        co_return OAuthTokenAnswer{status.toInt(), reply->readAll()};
    if (error != QNetworkReply::NoError) {
        const QNetworkReply::NetworkError code =
            error == QNetworkReply::OperationCanceledError ? QNetworkReply::TimeoutError : error;
        throw OAuthTransportError(code, http::transportSentence(code));
    }
    co_return OAuthTokenAnswer{std::nullopt, reply->readAll()};
}

OAuthTokenResponse OAuthTokenRequest::decodeSuccess(const QByteArray &body)
{
    const QJsonValue value = json::parseDocument(body);
    if (!value.isObject())
        json::throwTypeMismatch(QString(), "an object", value);
    const json::ObjectReader reader(value.toObject());
    OAuthTokenResponse response;
    response.accessToken = reader.required<QString>(u"access_token");
    if (!isBearerToken(response.accessToken))
        throw json::DecodeError(QStringLiteral("access_token"), QStringLiteral("the text is not a bearer token"));
    response.expiresIn = reader.required<qint64>(u"expires_in");
    response.refreshToken = reader.optional<QString>(u"refresh_token");
    response.scope = reader.optional<QString>(u"scope");
    return response;
}

std::optional<OAuthErrorAnswer> OAuthTokenRequest::decodeError(const QByteArray &body)
{
    try {
        const QJsonValue value = json::parseDocument(body);
        if (!value.isObject())
            return std::nullopt;
        const json::ObjectReader reader(value.toObject());
        return OAuthErrorAnswer{reader.optional<QString>(u"error"), reader.optional<QString>(u"error_description")};
    } catch (const json::DecodeError &) {
        return std::nullopt;
    }
}

bool OAuthTokenRequest::isBearerToken(const QString &token)
{
    qsizetype end = token.size();
    while (end > 0 && token.at(end - 1) == QLatin1Char('='))
        --end;
    if (end == 0)
        return false;
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t c = token.at(i).unicode();
        const bool allowed = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
            || c == u'-' || c == u'.' || c == u'_' || c == u'~' || c == u'+' || c == u'/';
        if (!allowed)
            return false;
    }
    return true;
}

QString OAuthTokenRequest::failureDetail(const std::optional<OAuthErrorAnswer> &answer, const QByteArray &body)
{
    if (answer && answer->errorDescription)
        return *answer->errorDescription;
    if (answer && answer->error)
        return *answer->error;
    return utf8Text(body).value_or(QStringLiteral("Unknown OAuth error"));
}

} // namespace pelmar
