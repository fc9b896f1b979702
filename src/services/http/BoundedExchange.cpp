// The one HTTP exchange of every service client: send, await, read at most a bounded answer,
// turn the network layer's failures into fixed sentences, and follow same-origin redirects.
#include "services/http/BoundedExchange.h"

#include "platform/Clock.h"
#include "platform/SystemClock.h"
#include "services/http/SameOriginRedirectPolicy.h"

#include <QNetworkAccessManager>
#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace pelmar::http {

namespace {

struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

// A body that can be read once only. Qt repeats a request whose connection closed before
// the answer by rewinding its body; unbuffered, this one cannot rewind, so the request
// fails instead of going out a second time.
class OneShotBody final : public QIODevice
{
public:
    explicit OneShotBody(QByteArray data, QObject *parent) : QIODevice(parent), m_data(std::move(data))
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data.size() - m_offset + QIODevice::bytesAvailable(); }
    bool reset() override { return false; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, m_data.size() - m_offset);
        std::memcpy(data, m_data.constData() + m_offset, size_t(count));
        m_offset += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_offset = 0;
};

struct Deadline
{
    StopSource stop;
    bool expired = false;
};

// Ends the whole call, redirects included, once the time is up; stopped when the call ends.
QCoro::Task<void> expire(Clock &clock, std::chrono::nanoseconds after, std::shared_ptr<Deadline> deadline,
                         StopToken callEnded)
{
    QCoro::Task<void> sleeping = clock.sleep(after, callEnded);
    co_await sleeping;
    deadline->expired = true;
    deadline->stop.requestStop();
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

QString transportSentence(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("The request timed out.");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("A server with the specified hostname could not be found.");
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Could not connect to the server.");
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError:
        return QStringLiteral("The network connection was lost.");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made.");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("The Internet connection appears to be offline.");
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("The server redirected the request to another address, which Pelmar does not follow.");
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("The server redirected the request too many times.");
    default:
        return QStringLiteral("The network connection failed.");
    }
}

QCoro::Task<Answer> exchange(QNetworkAccessManager &network, QNetworkRequest request, QByteArray method,
                             std::optional<QByteArray> body, qint64 maxAnswerBytes, StopToken stop, Resend resend)
{
    stop.throwIfStopped();
    QNetworkReply *sent = nullptr;
    if (body && resend == Resend::never) {
        request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        // Kept on HTTP/1.1, the transport whose refusal to resend such a body is tested.
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        auto *device = new OneShotBody(*body, nullptr);
        sent = network.sendCustomRequest(request, method, device);
        device->setParent(sent);
    } else if (body)
        sent = network.sendCustomRequest(request, method, *body);
    else if (method == QByteArrayLiteral("GET"))
        sent = network.get(request);
    else
        sent = network.sendCustomRequest(request, method);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(sent);
    // Without a bound the network thread reads the socket as fast as it can, whatever this
    // thread has taken: an answer with no declared size would arrive whole before the
    // check below saw it.
    reply->setReadBufferSize(readBufferBytes);
    const StopCallback abortWhenStopped = abortOnStop(reply.get(), stop);

    // A hostile or broken server must not make us buffer without limit: stop reading as
    // soon as the declared or received size passes the bound.
    auto tooLarge = std::make_shared<bool>(false);
    QNetworkReply *watched = reply.get();
    const auto abortWhenTooLarge = [watched, tooLarge, maxAnswerBytes](qint64 size) {
        if (size > maxAnswerBytes && !*tooLarge) {
            *tooLarge = true;
            watched->abort();
        }
    };
    // The body is taken as it arrives into one buffer of the declared size, so the reply
    // never holds the whole answer beside the copy it would hand over at the end.
    auto received = std::make_shared<QByteArray>();
    QObject::connect(watched, &QNetworkReply::metaDataChanged, watched, [watched, abortWhenTooLarge, received,
                                                                          maxAnswerBytes] {
        const QVariant length = watched->header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid())
            return;
        abortWhenTooLarge(length.toLongLong());
        if (length.toLongLong() > 0 && length.toLongLong() <= maxAnswerBytes && received->isEmpty())
            received->reserve(length.toLongLong());
    });
    QObject::connect(watched, &QNetworkReply::downloadProgress, watched,
                     [abortWhenTooLarge](qint64 bytes, qint64) { abortWhenTooLarge(bytes); });
    QObject::connect(watched, &QNetworkReply::readyRead, watched,
                     [watched, received, tooLarge, abortWhenTooLarge] {
                         if (*tooLarge)
                             return;
                         received->append(watched->readAll());
                         abortWhenTooLarge(received->size());
                     });
    QCoro::Task<bool> finishing = qCoro(reply.get()).waitForFinished();
    co_await finishing;
    stop.throwIfStopped();
    if (*tooLarge)
        throw AnswerTooLargeError();
    received->append(reply->readAll());
    if (received->size() > maxAnswerBytes)
        throw AnswerTooLargeError();

    // A refused redirect still carries the 3xx status; it is a failure, not an answer.
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::InsecureRedirectError || error == QNetworkReply::TooManyRedirectsError)
        throw OAuthTransportError(error, transportSentence(error));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (error != QNetworkReply::NoError) {
            // The request's own time limit ends it as cancelled; a stop of ours was taken above.
            const QNetworkReply::NetworkError code =
                error == QNetworkReply::OperationCanceledError ? QNetworkReply::TimeoutError : error;
            throw OAuthTransportError(code, transportSentence(code));
        }
        co_return Answer{std::nullopt, std::move(*received), std::nullopt, std::nullopt};
    }
    Answer answer{status.toInt(), std::move(*received), std::nullopt, std::nullopt};
    if (reply->hasRawHeader(QByteArrayLiteral("Retry-After")))
        answer.retryAfter = reply->rawHeader(QByteArrayLiteral("Retry-After"));
    if (reply->hasRawHeader(QByteArrayLiteral("Location")))
        answer.location = reply->rawHeader(QByteArrayLiteral("Location"));
    co_return answer;
}

QCoro::Task<Answer> exchangeFollowingRedirects(QNetworkAccessManager &network, RedirectingCall call)
{
    Clock &clock = call.clock ? *call.clock : static_cast<Clock &>(SystemClock::shared());
    auto deadline = std::make_shared<Deadline>();
    StopSource callEnded;
    startTask(expire(clock, call.deadline, deadline, callEnded.token()));
    struct EndWatch
    {
        StopSource &source;
        ~EndWatch() { source.requestStop(); }
    } endWatch{callEnded};

    const auto hopRequest = [&call](const QUrl &url, bool withBody) {
        QNetworkRequest request = call.requestFor(url, withBody);
        // The network layer would follow a redirect without asking the rule below.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        return request;
    };
    const QNetworkRequest first = hopRequest(call.url, call.body.has_value());
    QNetworkRequest current = first;
    for (int hop = 0;; ++hop) {
        QCoro::Task<Answer> exchanging = exchange(network, current, call.method, call.body, call.maxAnswerBytes,
                                                  deadline->stop.token(), call.resend);
        Answer answer;
        try {
            answer = co_await exchanging;
        } catch (const CancelledError &) {
            if (deadline->expired)
                throw OAuthTransportError(QNetworkReply::TimeoutError, transportSentence(QNetworkReply::TimeoutError));
            throw;
        }
        const int status = answer.status.value_or(0);
        if (!isRedirect(status) || hop >= call.maxRedirects || !answer.location || answer.location->isEmpty())
            co_return answer;

        const bool asGet =
            status == 303 || ((status == 301 || status == 302) && call.method == QByteArrayLiteral("POST"));
        const QUrl target = current.url().resolved(QUrl::fromEncoded(*answer.location));
        const std::optional<QNetworkRequest> followed =
            SameOriginRedirectPolicy::redirectedRequest(first, hopRequest(target, call.body && !asGet));
        if (!followed)
            co_return answer;
        if (asGet) {
            call.method = QByteArrayLiteral("GET");
            call.body.reset();
        }
        current = *followed;
    }
}

} // namespace pelmar::http
