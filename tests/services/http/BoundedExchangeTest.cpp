// The shared HTTP exchange against a server that never stops sending: the answer's cap
// holds on the wire, whatever way the answer is framed, not only once it has arrived.
#include "services/http/BoundedExchange.h"

#include "common/TestWait.h"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace pelmar {
namespace {

// One connection on loopback, answered with an endless body: counts the bytes the kernel
// took from it before the client closed the connection. Its own send buffer is kept
// small, so what it counts is close to what the client let in.
class FloodingHttpServer
{
public:
    enum class Framing { chunked, untilClose };
    static constexpr qint64 offered = 64ll * 1024 * 1024;

    explicit FloodingHttpServer(Framing framing)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 1);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, framing] { serve(framing); });
    }
    ~FloodingHttpServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }

    quint16 port() const { return m_port; }
    // The body bytes sent; waits for the server to end first.
    qint64 sentBodyBytes()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_sent;
    }

private:
    void serve(Framing framing)
    {
        const int connection = ::accept(m_listener, nullptr, nullptr);
        if (connection < 0)
            return;
        const int smallBuffer = 16 * 1024;
        ::setsockopt(connection, SOL_SOCKET, SO_SNDBUF, &smallBuffer, sizeof smallBuffer);
        const timeval limit{20, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        QByteArray request;
        char buffer[4096];
        while (!request.contains("\r\n\r\n")) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, got);
        }
        const QByteArray head = framing == Framing::chunked
                                    ? QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                                        "Transfer-Encoding: chunked\r\n\r\n")
                                    : QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                                        "Connection: close\r\n\r\n");
        if (sendAll(connection, head)) {
            const QByteArray data(16 * 1024, 'x');
            const QByteArray piece =
                framing == Framing::chunked ? QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n" : data;
            while (m_sent < offered && sendAll(connection, piece))
                m_sent += data.size();
        }
        ::close(connection);
    }
    static bool sendAll(int connection, const QByteArray &bytes)
    {
        qsizetype at = 0;
        while (at < bytes.size()) {
            const ssize_t sent = ::send(connection, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            at += sent;
        }
        return true;
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<qint64> m_sent{0};
};

TEST(BoundedExchange, AnEndlessAnswerStopsWithinItsCapPlusOneReadBufferOnTheWire)
{
    constexpr qint64 cap = 1024 * 1024;
    // The socket buffers of both ends on loopback, which fill before any reading stops
    // (1.5 MiB or so measured; the kernel grows them as it sees fit). Without a bound on
    // the read the whole 64 MiB went.
    constexpr qint64 kernelBuffers = 8 * 1024 * 1024;
    for (const auto framing : {FloodingHttpServer::Framing::chunked, FloodingHttpServer::Framing::untilClose}) {
        SCOPED_TRACE(framing == FloodingHttpServer::Framing::chunked ? "chunked" : "until the connection closes");
        FloodingHttpServer server(framing);
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/answer").arg(server.port())));
        auto exchanging = http::exchange(network, request, "GET", std::nullopt, cap, StopToken{});
        EXPECT_THROW(test::waitFor(std::move(exchanging)), http::AnswerTooLargeError);
        EXPECT_LE(server.sentBodyBytes(), cap + http::readBufferBytes + kernelBuffers);
    }
}

} // namespace
} // namespace pelmar
