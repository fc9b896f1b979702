// The one request core of both sign-in services: a form POST to a token endpoint.
// Owns the request's shape (header, 60 s limit), transport failures and reading failed answers.
#include "services/OAuthTokenRequest.h"

#include "platform/JsonCodec.h"
#include "support/FormURLEncoder.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace pelmar {

namespace {

// Posts a form and returns whatever HTTP answer arrives, whatever its status. `post` tells apart
// an answer, a stop and a transport failure, throwing for the last two. The decoding methods work
// on the body alone: `decodeSuccess` throws on a malformed one, while `decodeError` yields nothing
// and lets `failureDetail` fall back to the raw text. Replies go through deleteLater because the
// awaiting code can resume inside a reply's own signal.
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

std::optional<QString> utf8Text(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs on assignment to a QString, so `hasError` has to come after it. Being
    // stateless, the decoder counts a sequence cut off at the end as an error instead of keeping
    // it for a next call.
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
    QNetworkRequest request(endpoint);
    request.setTransferTimeout(int(std::chrono::milliseconds(timeout).count()));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // The form carries codes, verifiers, refresh tokens and the client secret; a 307 or 308
    // would post it again wherever it points, so only the endpoint's own origin is followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(network.post(request, FormURLEncoder::encode(fields)));
    // Declared after `reply` and so destroyed before it: a late stop cannot reach a reply already
    // released.
    const StopCallback abortWhenStopped = abortOnStop(reply.get(), stop);
    QNetworkReply *const pending = reply.get();
    co_await pending;
    // A stop and Qt's transfer timeout both end the reply with OperationCanceledError. Testing the
    // token first leaves only the timeout for the check below.
    stop.throwIfStopped();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt sets an error for a status such as 400 too, so the status is read first and a 400 returns
    // with its body.
    if (status.isValid())
        co_return OAuthTokenAnswer{status.toInt(), reply->readAll()};
    if (reply->error() == QNetworkReply::OperationCanceledError)
        throw OAuthTransportError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
    if (reply->error() != QNetworkReply::NoError)
        throw OAuthTransportError(reply->error(), reply->errorString());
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

QString OAuthTokenRequest::failureDetail(const std::optional<OAuthErrorAnswer> &answer, const QByteArray &body)
{
    // {"error":"invalid_grant"} gives "invalid_grant"; {} has neither field and gives the body
    // itself, "{}".
    if (answer && answer->errorDescription)
        return *answer->errorDescription;
    if (answer && answer->error)
        return *answer->error;
    return utf8Text(body).value_or(QStringLiteral("Unknown OAuth error"));
}

} // namespace pelmar
