// One-shot HTTP listener on 127.0.0.1 that receives the browser's OAuth redirect.
// Owns the listening socket, the judging of each request, the fixed answer pages and the single result.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace pelmar {

class LoopbackOAuthReceiver : public QObject
{
    Q_OBJECT

public:
    // Bound on the request head (request line and headers). Enough for a long
    // authorisation code and the cookies a browser keeps for localhost; anything
    // larger is refused with the 400 page.
    static constexpr qsizetype maximumRequestSize = 16 * 1024;

    explicit LoopbackOAuthReceiver(QObject *parent = nullptr);
    ~LoopbackOAuthReceiver() override;

    // Opens the listener on the IPv4 loopback address at a port the system chooses and
    // returns "http://" + host + ":" + port + path. Throws LoopbackReceiverError when the
    // listener cannot open, CancelledError when the receiver has already finished.
    QUrl start(const QString &callbackHost, const QString &callbackPath);

    // The full URL of the accepted callback, rebuilt with the local host and port. A callback
    // that arrived before this call is returned at once. Throws what ended the receiver
    // (CancelledError after cancel(), LoopbackReceiverError after a failed connection).
    QCoro::Task<QUrl> waitForCallback();

    // Ends the attempt with CancelledError unless a result is already in; harmless when repeated.
    void cancel();
    // Ends the attempt with the given error unless a result is already in (a sign-in's time-out).
    void fail(std::exception_ptr error);

    bool isFinished() const { return m_finished; }
    bool isListening() const;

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

    void acceptPendingConnections();
    void readFrom(QTcpSocket *socket, bool atEnd);
    void judge(QTcpSocket *socket, const QByteArray &request);
    void respond(QTcpSocket *socket, const QByteArray &status, const QByteArray &body);
    void respondWithMessage(QTcpSocket *socket, const QByteArray &status, const QByteArray &message);
    void dropConnection(QTcpSocket *socket);
    void finish(Outcome outcome);

    QTcpServer *m_server = nullptr;
    QHash<QTcpSocket *, QByteArray> m_connections;
    bool m_finished = false;
    std::shared_ptr<WaitState> m_wait;
    QString m_callbackHost = QStringLiteral("127.0.0.1");
    QString m_callbackPath = QStringLiteral("/oauth2redirect");
};

} // namespace pelmar
