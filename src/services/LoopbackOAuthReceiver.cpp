// One-shot HTTP listener on 127.0.0.1 that receives the browser's OAuth redirect.
// Owns the listening socket, the judging of each request, the fixed answer pages and the single result.
#include "services/LoopbackOAuthReceiver.h"

#include "platform/Error.h"
#include "services/LoopbackReceiverError.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

namespace pelmar {

namespace {

const QByteArray successBody = QByteArrayLiteral(
    "<html><body><h2>Sign-in complete</h2><p>You can close this window and return to Pelmar.</p></body></html>");

// A socket whose answer never drains (a peer that stops reading) is dropped after this.
constexpr std::chrono::seconds answerDrainLimit{10};

void resumeLater(std::coroutine_handle<> waiter)
{
    // Never resume inside a socket or cancel handler: the resumed sign-in may destroy the
    // receiver, which must not happen while one of its own member functions runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

} // namespace

// Awaited as a named object holding a plain pointer: g++ 12 may destroy a temporary of a co_await
// expression twice.
struct LoopbackOAuthReceiver::OutcomeAwaiter {
    WaitState *state;

    bool await_ready() const noexcept { return state->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
    void await_resume() const noexcept {}
};

LoopbackOAuthReceiver::LoopbackOAuthReceiver(QObject *parent)
    : QObject(parent)
    , m_wait(std::make_shared<WaitState>())
{
}

LoopbackOAuthReceiver::~LoopbackOAuthReceiver()
{
    // Releasing the receiver closes its listener too: no listener outlives its owner.
    finish(Outcome{{}, std::make_exception_ptr(CancelledError())});
}

bool LoopbackOAuthReceiver::isListening() const
{
    return m_server && m_server->isListening();
}

QUrl LoopbackOAuthReceiver::start(const QString &callbackHost, const QString &callbackPath)
{
    if (m_finished)
        throw CancelledError();
    Q_ASSERT(!m_server);

    m_callbackHost = callbackHost;
    m_callbackPath = callbackPath.startsWith(QLatin1Char('/')) ? callbackPath
                                                               : QLatin1Char('/') + callbackPath;

    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackOAuthReceiver::acceptPendingConnections);
    // Only the IPv4 loopback address: nothing off this machine can reach the listener.
    if (!m_server->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        const QString reason = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        throw LoopbackReceiverError::listenerFailed(reason);
    }
    const quint16 port = m_server->serverPort();
    const QUrl url(QStringLiteral("http://%1:%2%3").arg(m_callbackHost).arg(port).arg(m_callbackPath),
                   QUrl::StrictMode);
    if (port == 0 || !url.isValid()) {
        delete m_server;
        m_server = nullptr;
        throw LoopbackReceiverError::listenerFailed(port == 0 ? QStringLiteral("No port was assigned.")
                                                              : QStringLiteral("The callback address is not valid."));
    }
    return url;
}

QCoro::Task<QUrl> LoopbackOAuthReceiver::waitForCallback()
{
    // Only the shared state is touched after the suspension, never the receiver itself.
    std::shared_ptr<WaitState> state = m_wait;
    OutcomeAwaiter outcomeReady{state.get()};
    co_await outcomeReady;
    state->waiter = {};
    // Copied, not moved: the result stays whole, so a later wait cannot see an empty URL
    // and take it for a callback.
    const Outcome outcome = *state->outcome;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return outcome.url;
}

void LoopbackOAuthReceiver::cancel()
{
    finish(Outcome{{}, std::make_exception_ptr(CancelledError())});
}

void LoopbackOAuthReceiver::fail(std::exception_ptr error)
{
    finish(Outcome{{}, std::move(error)});
}

void LoopbackOAuthReceiver::finish(Outcome outcome)
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    // Connections not yet judged are cut unanswered; answers already written keep draining.
    const auto open = m_connections.keys();
    m_connections.clear();
    for (QTcpSocket *socket : open)
        dropConnection(socket);

    m_wait->outcome = std::move(outcome);
    if (m_wait->waiter)
        resumeLater(std::exchange(m_wait->waiter, {}));
}

void LoopbackOAuthReceiver::acceptPendingConnections()
{
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        socket->setParent(this);
        if (m_finished) {
            dropConnection(socket);
            continue;
        }
        m_connections.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket, false); });
        connect(socket, &QTcpSocket::readChannelFinished, this, [this, socket] { readFrom(socket, true); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
            if (!m_connections.contains(socket))
                return;
            // A peer closing its side is the end of its request, not a failure of the listener.
            if (error == QAbstractSocket::RemoteHostClosedError) {
                readFrom(socket, true);
                return;
            }
            const QString reason = socket->errorString();
            m_connections.remove(socket);
            dropConnection(socket);
            finish(Outcome{{}, std::make_exception_ptr(LoopbackReceiverError::listenerFailed(reason))});
        });
        if (socket->bytesAvailable() > 0)
            readFrom(socket, false);
    }
}

void LoopbackOAuthReceiver::readFrom(QTcpSocket *socket, bool atEnd)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    QByteArray &request = it.value();
    request.append(socket->read(maximumRequestSize + 1 - request.size()));

    if (request.size() > maximumRequestSize) {
        m_connections.erase(it);
        respondWithMessage(socket, "400 Bad Request", "Invalid OAuth callback.");
        return;
    }
    // A browser sends the whole head at once, but TCP may split it: the request is judged
    // when the head is complete or the peer has stopped sending. Bytes that cannot begin
    // a GET are judged at once, so no garbage connection is left waiting.
    static const QByteArray method = QByteArrayLiteral("GET ");
    const bool cannotBeGet = !method.startsWith(request.left(method.size()));
    if (!cannotBeGet && !request.contains("\r\n\r\n") && !atEnd
        && socket->state() == QAbstractSocket::ConnectedState)
        return;
    const QByteArray complete = it.value();
    m_connections.erase(it);
    judge(socket, complete);
}

void LoopbackOAuthReceiver::judge(QTcpSocket *socket, const QByteArray &request)
{
    if (m_finished) {
        dropConnection(socket);
        return;
    }
    auto reject = [&] { respondWithMessage(socket, "400 Bad Request", "Invalid OAuth callback."); };

    if (request.isEmpty())
        return reject();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(request);
    if (decoder.hasError())
        return reject();

    const QString firstLine = text.section(QStringLiteral("\r\n"), 0, 0);
    if (!firstLine.startsWith(QLatin1String("GET ")))
        return reject();
    const QStringList pieces = firstLine.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return reject();
    const QString &target = pieces.at(1);
    // Only a path target is taken: anything else would let the request choose the
    // authority of the rebuilt URL ("@host/..." or an absolute URL).
    if (!target.startsWith(QLatin1Char('/')) || target.startsWith(QLatin1String("//")))
        return reject();
    if (!m_server || m_server->serverPort() == 0)
        return reject();
    const QUrl url(QStringLiteral("http://%1:%2%3").arg(m_callbackHost).arg(m_server->serverPort()).arg(target),
                   QUrl::StrictMode);
    if (!url.isValid())
        return reject();

    if (url.path() != m_callbackPath) {
        respondWithMessage(socket, "404 Not Found", "Not found.");
        return;
    }
    respond(socket, "200 OK", successBody);
    finish(Outcome{url, nullptr});
}

void LoopbackOAuthReceiver::respondWithMessage(QTcpSocket *socket, const QByteArray &status, const QByteArray &message)
{
    // Only the fixed messages of this file are ever inserted; request text never is.
    respond(socket, status, "<html><body><p>" + message + "</p></body></html>");
}

void LoopbackOAuthReceiver::respond(QTcpSocket *socket, const QByteArray &status, const QByteArray &body)
{
    QByteArray response = "HTTP/1.1 " + status + "\r\n";
    response += "Content-Type: text/html; charset=utf-8\r\n";
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += "Connection: close\r\n";
    response += "\r\n";
    response += body;

    socket->disconnect(this);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        // The peer is gone (the system closes a socket whose peer stopped sending).
        socket->deleteLater();
        return;
    }
    // The answer must still reach the browser when the receiver is released right after
    // the callback, so the socket leaves the receiver and deletes itself once drained.
    socket->setParent(nullptr);
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(answerDrainLimit, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->write(response);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

void LoopbackOAuthReceiver::dropConnection(QTcpSocket *socket)
{
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

} // namespace pelmar
