// One-shot HTTP listener on 127.0.0.1 that receives the browser's OAuth redirect.
// Owns the listening socket, the judging of each request, the fixed answer pages and the single result.
#include "services/signin/LoopbackOAuthReceiver.h"

#include "platform/Error.h"
#include "platform/SystemClock.h"
#include "services/signin/LoopbackReceiverError.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTcpServer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/socket.h>
#include <unistd.h>

namespace pelmar {

namespace {

const QByteArray successBody = QByteArrayLiteral(
    "<html><body><h2>Sign-in complete</h2><p>You can close this window and return to Pelmar.</p></body></html>");

void resumeLater(std::coroutine_handle<> waiter)
{
    // Never resume inside a socket or cancel handler: the resumed sign-in may destroy the
    // receiver, which must not happen while one of its own member functions runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

// Hands each accepted descriptor over instead of wrapping it in a QTcpSocket.
class DescriptorServer final : public QTcpServer
{
public:
    explicit DescriptorServer(std::function<void(int)> onConnection, QObject *parent)
        : QTcpServer(parent), m_onConnection(std::move(onConnection))
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override { m_onConnection(int(descriptor)); }

private:
    std::function<void(int)> m_onConnection;
};

void closeDescriptor(int fd)
{
    // Whatever the peer sent beyond its head is read away first: closing with unread
    // bytes makes the system reset the connection, which can destroy the answer in flight.
    char scratch[4096];
    for (int i = 0; i < 16; ++i) {
        const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        break;
    }
    ::close(fd);
}

} // namespace

struct LoopbackOAuthReceiver::Connection {
    int fd = -1;
    QByteArray request;
    QSocketNotifier *notifier = nullptr;
    std::chrono::nanoseconds lastActivity{};
    StopSource headTimer;
};

// Awaited as a named object holding a plain pointer: g++ 12 may destroy a temporary of a co_await
// expression twice.
struct LoopbackOAuthReceiver::OutcomeAwaiter {
    WaitState *state;

    bool await_ready() const noexcept { return state->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
    void await_resume() const noexcept {}
};

LoopbackOAuthReceiver::LoopbackOAuthReceiver(QObject *parent)
    : LoopbackOAuthReceiver(SystemClock::shared(), parent)
{
}

LoopbackOAuthReceiver::LoopbackOAuthReceiver(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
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

    m_server = new DescriptorServer([this](int fd) { accept(fd); }, this);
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
    while (!m_connections.empty())
        drop(m_connections.back().get());

    m_wait->outcome = std::move(outcome);
    if (m_wait->waiter)
        resumeLater(std::exchange(m_wait->waiter, {}));
}

void LoopbackOAuthReceiver::accept(int fd)
{
    if (m_finished) {
        ::close(fd);
        return;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (int(m_connections.size()) >= maximumConnections) {
        const auto idlest = std::min_element(m_connections.begin(), m_connections.end(), [](const auto &a, const auto &b) {
            return a->lastActivity < b->lastActivity;
        });
        drop(idlest->get());
    }

    auto owned = std::make_unique<Connection>();
    Connection *connection = owned.get();
    connection->fd = fd;
    connection->lastActivity = m_clock.uptime();
    connection->notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(connection->notifier, &QSocketNotifier::activated, this, [this, connection] { readFrom(connection); });
    m_connections.push_back(std::move(owned));
    startTask(cutWhenHeadIsLate(connection, connection->headTimer.token()));
    emit openConnectionCountChanged(openConnectionCount());
    readFrom(connection);
}

QCoro::Task<void> LoopbackOAuthReceiver::cutWhenHeadIsLate(Connection *connection, StopToken stop)
{
    QCoro::Task<void> sleeping = m_clock.sleep(headTimeLimit, stop);
    co_await sleeping;
    // The token outlives the connection: once it is stopped, neither may be touched.
    if (!stop.stopRequested())
        drop(connection);
}

void LoopbackOAuthReceiver::readFrom(Connection *connection)
{
    bool atEnd = false;
    char chunk[16 * 1024];
    for (;;) {
        const qsizetype room = std::min<qsizetype>(qsizetype(sizeof chunk), maximumRequestSize + 1 - connection->request.size());
        const ssize_t n = ::recv(connection->fd, chunk, size_t(room), 0);
        if (n > 0) {
            connection->request.append(chunk, qsizetype(n));
            connection->lastActivity = m_clock.uptime();
            if (connection->request.size() > maximumRequestSize) {
                respondWithMessage(release(connection), "400 Bad Request", "Invalid OAuth callback.");
                return;
            }
            if (connection->request.contains("\r\n\r\n"))
                break;
            continue;
        }
        if (n == 0) {
            atEnd = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        // Any local program can open and reset a connection here: its failure ends that
        // connection alone, and the listener waits on for the browser.
        drop(connection);
        return;
    }
    // A browser sends the whole head at once, but TCP may split it: the request is judged
    // when the head is complete or the peer has stopped sending. Bytes that cannot begin
    // a GET are judged at once, so no garbage connection is left waiting.
    static const QByteArray method = QByteArrayLiteral("GET ");
    const QByteArray &request = connection->request;
    const bool cannotBeGet = !method.startsWith(request.left(method.size()));
    if (!cannotBeGet && !request.contains("\r\n\r\n") && !atEnd)
        return;
    const QByteArray complete = request;
    const int fd = release(connection);
    judge(fd, complete);
}

int LoopbackOAuthReceiver::release(Connection *connection)
{
    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                 [connection](const auto &owned) { return owned.get() == connection; });
    Q_ASSERT(it != m_connections.end());
    const int fd = connection->fd;
    connection->headTimer.requestStop();
    // Possibly inside its own signal: the notifier goes later, silenced now.
    connection->notifier->setEnabled(false);
    connection->notifier->disconnect(this);
    connection->notifier->deleteLater();
    m_connections.erase(it);
    emit openConnectionCountChanged(openConnectionCount());
    return fd;
}

void LoopbackOAuthReceiver::drop(Connection *connection)
{
    ::close(release(connection));
}

LoopbackOAuthReceiver::Verdict LoopbackOAuthReceiver::judgeRequest(const QByteArray &request,
                                                                    const QString &callbackHost, quint16 port,
                                                                    const QString &callbackPath)
{
    const Verdict reject{Verdict::Kind::badRequest, {}};
    if (request.isEmpty() || port == 0)
        return reject;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(request);
    if (decoder.hasError())
        return reject;

    const QString firstLine = text.section(QStringLiteral("\r\n"), 0, 0);
    if (!firstLine.startsWith(QLatin1String("GET ")))
        return reject;
    const QStringList pieces = firstLine.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return reject;
    const QString &target = pieces.at(1);
    // Only a path target is taken: anything else would let the request choose the
    // authority of the rebuilt URL ("@host/..." or an absolute URL).
    if (!target.startsWith(QLatin1Char('/')) || target.startsWith(QLatin1String("//")))
        return reject;
    const QUrl url(QStringLiteral("http://%1:%2%3").arg(callbackHost).arg(port).arg(target), QUrl::StrictMode);
    if (!url.isValid())
        return reject;
    if (url.path() != callbackPath)
        return Verdict{Verdict::Kind::notFound, {}};
    return Verdict{Verdict::Kind::callback, url};
}

void LoopbackOAuthReceiver::judge(int fd, const QByteArray &request)
{
    if (m_finished) {
        ::close(fd);
        return;
    }
    const Verdict verdict =
        judgeRequest(request, m_callbackHost, m_server ? m_server->serverPort() : quint16(0), m_callbackPath);
    switch (verdict.kind) {
    case Verdict::Kind::badRequest:
        respondWithMessage(fd, "400 Bad Request", "Invalid OAuth callback.");
        return;
    case Verdict::Kind::notFound:
        respondWithMessage(fd, "404 Not Found", "Not found.");
        return;
    case Verdict::Kind::callback:
        respond(fd, "200 OK", successBody);
        finish(Outcome{verdict.url, nullptr});
        return;
    }
}

void LoopbackOAuthReceiver::respondWithMessage(int fd, const QByteArray &status, const QByteArray &message)
{
    // Only the fixed messages of this file are ever inserted; request text never is.
    respond(fd, status, "<html><body><p>" + message + "</p></body></html>");
}

void LoopbackOAuthReceiver::respond(int fd, const QByteArray &status, const QByteArray &body)
{
    QByteArray response = "HTTP/1.1 " + status + "\r\n";
    response += "Content-Type: text/html; charset=utf-8\r\n";
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += "Connection: close\r\n";
    response += "\r\n";
    response += body;

    // A fresh connection's send buffer takes the few hundred bytes at once; the system
    // delivers them after close, also when the receiver is released right after.
    const char *data = response.constData();
    qsizetype left = response.size();
    while (left > 0) {
        const ssize_t n = ::send(fd, data, size_t(left), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data += n;
        left -= n;
    }
    ::shutdown(fd, SHUT_WR);
    closeDescriptor(fd);
}

} // namespace pelmar
