// One-shot HTTP listener on 127.0.0.1 that receives the browser's OAuth redirect.
// Owns the listening socket, the judging of each request, the fixed answer pages and the single result.
#pragma once

#include "platform/Async.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;

namespace pelmar {

class LoopbackOAuthReceiver : public QObject
{
    Q_OBJECT

public:
    // Bound on the request head (request line and headers). Enough for a long
    // authorisation code and the many cookies a browser may keep for 127.0.0.1; anything
    // larger is refused with the 400 page.
    static constexpr qsizetype maximumRequestSize = 64 * 1024;
    // A connection that has not sent its whole head this long after it opened is cut
    // unanswered, so idle local connections cannot hold the listener.
    static constexpr std::chrono::seconds headTimeLimit{10};
    // Connections still sending their head; past this, the one idle longest is cut.
    static constexpr int maximumConnections = 64;

    // Time limits run on the system clock.
    explicit LoopbackOAuthReceiver(QObject *parent = nullptr);
    explicit LoopbackOAuthReceiver(Clock &clock, QObject *parent = nullptr);
    ~LoopbackOAuthReceiver() override;

    // Opens the listener on the IPv4 loopback address at a port the system chooses and
    // returns "http://" + host + ":" + port + path. Throws LoopbackReceiverError when the
    // listener cannot open, CancelledError when the receiver has already finished.
    QUrl start(const QString &callbackHost, const QString &callbackPath);

    // The full URL of the accepted callback, rebuilt with the local host and port. A callback
    // that arrived before this call is returned at once. Throws what ended the receiver
    // (CancelledError after cancel(), the given error after fail()).
    QCoro::Task<QUrl> waitForCallback();

    // How one request head is answered: the callback (with the URL rebuilt on the local
    // host and port), another path (404) or an unusable request (400). Pure, so the
    // judging of outside bytes can be tested and fuzzed without sockets.
    struct Verdict {
        enum class Kind { callback, notFound, badRequest };
        Kind kind = Kind::badRequest;
        QUrl url;
    };
    static Verdict judgeRequest(const QByteArray &request, const QString &callbackHost, quint16 port,
                                const QString &callbackPath);

    // Ends the attempt with CancelledError unless a result is already in; harmless when repeated.
    void cancel();
    // Ends the attempt with the given error unless a result is already in (a sign-in's time-out).
    void fail(std::exception_ptr error);

    bool isFinished() const { return m_finished; }
    bool isListening() const;
    // Connections accepted whose request has not been judged yet.
    int openConnectionCount() const { return int(m_connections.size()); }

signals:
    // The number of connections still sending their head changed.
    void openConnectionCountChanged(int count);

private:
    struct Outcome {
        QUrl url;
        std::exception_ptr error;
    };
    // Lives apart from the receiver so that a suspended wait can be resumed safely
    // even when the receiver is destroyed first.
    struct WaitState {
        std::optional<Outcome> outcome;
        std::coroutine_handle<> waiter;
    };
    struct OutcomeAwaiter;
    // One accepted connection, on its own non-blocking descriptor: Qt's sockets close
    // both directions when the peer ends its side, and a browser or tool that half-closes
    // after its request must still get the answer.
    struct Connection;

    void accept(int fd);
    void readFrom(Connection *connection);
    // Takes the connection out of the open list; its descriptor passes to the caller.
    int release(Connection *connection);
    void judge(int fd, const QByteArray &request);
    void respond(int fd, const QByteArray &status, const QByteArray &body);
    void respondWithMessage(int fd, const QByteArray &status, const QByteArray &message);
    void drop(Connection *connection);
    QCoro::Task<void> cutWhenHeadIsLate(Connection *connection, StopToken stop);
    void finish(Outcome outcome);

    Clock &m_clock;
    QTcpServer *m_server = nullptr;
    std::vector<std::unique_ptr<Connection>> m_connections;
    bool m_finished = false;
    std::shared_ptr<WaitState> m_wait;
    QString m_callbackHost = QStringLiteral("127.0.0.1");
    QString m_callbackPath = QStringLiteral("/oauth2redirect");
};

} // namespace pelmar
