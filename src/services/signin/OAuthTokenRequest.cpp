// The one request core of both sign-in services: a form POST to a token endpoint.
// Owns the request's shape (header, 60 s limit, answer bound) and reading failed answers.
#include "services/signin/OAuthTokenRequest.h"

#include "platform/JsonCodec.h"
#include "platform/RemoteBaseUrl.h"
#include "support/signin/FormURLEncoder.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStringDecoder>

namespace pelmar {

namespace {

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
    QCoro::Task<http::Answer> exchanging =
        http::exchange(network, request, QByteArrayLiteral("POST"), FormURLEncoder::encode(fields), maximumAnswerBytes,
                       std::move(stop), http::Resend::allowed);
    http::Answer answer;
    try {
        answer = co_await exchanging;
    } catch (const http::AnswerTooLargeError &tooLarge) {
        throw OAuthTransportError(QNetworkReply::UnknownContentError, tooLarge.message());
    }
    co_return OAuthTokenAnswer{answer.status, std::move(answer.body)};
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
