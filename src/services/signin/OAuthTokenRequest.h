// The one request core of both sign-in services: a form POST to a token endpoint.
// Owns the request's shape (header, 60 s limit, answer bound) and reading failed answers.
#pragma once

#include "platform/Async.h"
#include "platform/Error.h"
#include "services/http/BoundedExchange.h"

#include <QByteArray>
#include <QMap>
#include <QNetworkReply>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace pelmar {

struct OAuthTokenAnswer
{
    // Absent when the answer was not HTTP.
    std::optional<int> httpStatus;
    QByteArray body;

    bool isSuccess() const { return httpStatus && *httpStatus >= 200 && *httpStatus <= 299; }
};

// The fields of a successful token answer that the sign-ins use; other keys are ignored.
struct OAuthTokenResponse
{
    QString accessToken;
    qint64 expiresIn = 0;
    std::optional<QString> refreshToken;
    std::optional<QString> scope;
};

// The "error" and "error_description" of a failed token answer; both absent when the
// body is a JSON object without them.
struct OAuthErrorAnswer
{
    std::optional<QString> error;
    std::optional<QString> errorDescription;
};

class OAuthTokenRequest
{
public:
    OAuthTokenRequest() = delete;

    static constexpr std::chrono::seconds timeout{60};
    // A token answer is a few hundred bytes; a larger one is cut off while it streams.
    static constexpr qint64 maximumAnswerBytes = 64 * 1024;

    // POSTs the fields form-encoded with "Content-Type" set and no other header of ours,
    // following redirects only within the endpoint's origin.
    // Throws InsecureBaseUrlError for an endpoint that is neither HTTPS nor loopback,
    // OAuthTransportError when no usable answer came, CancelledError when `stop` stopped it.
    static QCoro::Task<OAuthTokenAnswer> post(QNetworkAccessManager &network, QUrl endpoint,
                                              QMap<QString, QString> fields, StopToken stop = {});

    // Requires "access_token" and "expires_in"; throws json::DecodeError otherwise, and
    // for an access token that is not a bearer token (it goes into a request header).
    static OAuthTokenResponse decodeSuccess(const QByteArray &body);

    // Nothing when the body is not a JSON object whose two keys, where present, are texts.
    static std::optional<OAuthErrorAnswer> decodeError(const QByteArray &body);

    // The detail shown after a token failure's fixed prefix: the description, else the
    // error code, else the body as UTF-8 text, else "Unknown OAuth error".
    static QString failureDetail(const std::optional<OAuthErrorAnswer> &answer, const QByteArray &body);

    // Whether `token` is made only of the characters of a bearer token (letters, digits,
    // "-._~+/", then "=" padding), so that it cannot break out of a header.
    static bool isBearerToken(const QString &token);
};

} // namespace pelmar
