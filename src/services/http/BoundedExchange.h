// The one HTTP exchange of every service client: send, await, read at most a bounded answer,
// turn the network layer's failures into fixed sentences, and follow same-origin redirects.
#pragma once

#include "platform/Async.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace pelmar {
class Clock;
}

namespace pelmar {

// The request never produced a usable answer (no connection, TLS failure, the time limit,
// a redirect that is not followed, an answer too large). Carries a fixed sentence.
class OAuthTransportError : public Error
{
public:
    OAuthTransportError(QNetworkReply::NetworkError code, const QString &description)
        : Error(description)
        , m_code(code)
    {
    }
    QNetworkReply::NetworkError code() const noexcept { return m_code; }

private:
    QNetworkReply::NetworkError m_code;
};

} // namespace pelmar

namespace pelmar::http {

// The answer grew past the caller's bound; reading stopped there.
class AnswerTooLargeError : public Error
{
public:
    AnswerTooLargeError() : Error(QStringLiteral("The answer is too large.")) {}
};

struct Answer
{
    // Absent when the answer was not HTTP.
    std::optional<int> status;
    QByteArray body;
    // The raw "Retry-After" value when the answer carried one.
    std::optional<QByteArray> retryAfter;
    // The raw "Location" value when the answer carried one (a redirect left to the caller).
    std::optional<QByteArray> location;
};

// The network layer's failures in the words users know from other programs; its own
// texts name hosts and URLs, which say nothing to the user.
QString transportSentence(QNetworkReply::NetworkError code);

// Whether the network layer may send a request again by itself when its connection closes
// before any answer: harmless for reads and idempotent writes, a second delivery for a
// message the server may already have accepted.
enum class Resend { allowed, never };

// What the network layer reads ahead of the exchange: an answer over its cap stops within
// the cap and this much more on the wire, however the answer is framed.
inline constexpr qint64 readBufferBytes = 256 * 1024;

// Sends `request` with `method` and, when given, `body`; the request's headers, redirect
// policy and time limit are the caller's. Throws CancelledError when `stop` stops it,
// OAuthTransportError (with a sentence above) when no answer came, and
// AnswerTooLargeError when the declared or received size passes `maxAnswerBytes`.
QCoro::Task<Answer> exchange(QNetworkAccessManager &network, QNetworkRequest request, QByteArray method,
                             std::optional<QByteArray> body, qint64 maxAnswerBytes, StopToken stop,
                             Resend resend = Resend::allowed);

// A call of a client that follows redirects itself: each hop is checked against the first
// request by SameOriginRedirectPolicy, and one time limit covers the whole call.
struct RedirectingCall
{
    QUrl url;
    QByteArray method;
    std::optional<QByteArray> body;
    // The caller's request for one hop (headers, TLS); `withBody` is false once a redirect
    // has turned the call into a GET.
    std::function<QNetworkRequest(const QUrl &url, bool withBody)> requestFor;
    qint64 maxAnswerBytes = 0;
    std::chrono::nanoseconds deadline{};
    // Times the deadline; the system clock when none.
    Clock *clock = nullptr;
    int maxRedirects = 0;
    Resend resend = Resend::allowed;
};

// The last answer, for the caller to frame: a 2xx, any other status, or the redirect that
// was refused or came after `maxRedirects` hops. A 303, and a 301 or 302 after a POST, go
// on as a GET without body, as browsers do. Throws OAuthTransportError with the time-out
// sentence once the deadline passes, and otherwise as exchange().
QCoro::Task<Answer> exchangeFollowingRedirects(QNetworkAccessManager &network, RedirectingCall call);

} // namespace pelmar::http
