// A scripted HTTP/1.1 server on 127.0.0.1 for service tests: it records every request
// as it arrived and answers from queued responses or a handler, optionally over TLS.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTcpSocket;

namespace pelmar::test {

struct RecordedRequest
{
    QByteArray method;                           // "GET", "POST" ...
    QString path;                                // decoded path, without the query
    QByteArray rawPath;                          // the request target's path as sent
    QByteArray rawQuery;                         // the query as sent, without "?"
    QList<QPair<QString, QString>> queryItems;   // decoded ("+" is a space), in order
    QList<QPair<QByteArray, QByteArray>> headers; // as sent, in order
    QByteArray body;
    std::chrono::steady_clock::time_point arrival; // when the whole request was read
    int connectionIndex = 0;                     // 1-based; equal for one kept-alive connection

    // First header of that name, ignoring case; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // First query item of that name.
    std::optional<QString> queryValue(const QString &name) const;
};

struct FakeHttpResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers; // Content-Length is added by the server
    QByteArray body;
    std::chrono::milliseconds delay{0}; // answer only after this much real time
    bool hold = false;                  // answer only when releaseHeld() is called
    bool closeAfter = false;            // close the connection after this answer
    bool dropConnection = false;        // close the connection without answering

    static FakeHttpResponse json(int status, const QByteArray &body);
    static FakeHttpResponse text(int status, const QByteArray &body);
    FakeHttpResponse &withHeader(const QByteArray &name, const QByteArray &value);
};

class FakeHttpServer : public QObject
{
    Q_OBJECT
public:
    enum class Transport { plain, tls };
    using Handler = std::function<FakeHttpResponse(const RecordedRequest &)>;

    // Listens at once on 127.0.0.1 with a port the system picks. With TLS, a CA and a
    // server certificate for 127.0.0.1 and localhost are made for this server; clients
    // trust caCertificates().
    explicit FakeHttpServer(Transport transport = Transport::plain, QObject *parent = nullptr);
    ~FakeHttpServer() override;

    // "http://127.0.0.1:PORT" (or "https://..."), without a trailing slash.
    QString baseUrl() const;
    QUrl url(const QString &pathAndQuery) const;
    quint16 port() const;
    QList<QSslCertificate> caCertificates() const;

    // Answers for requests that no queued response matches. Without a handler such a
    // request gets 404 with an empty body.
    void setHandler(Handler handler);
    // Queued answers, used once each in order, for that method and decoded path.
    void enqueue(const QByteArray &method, const QString &path, FakeHttpResponse response);
    std::size_t queuedCount() const;

    QList<RecordedRequest> requests() const { return m_requests; }
    qsizetype requestCount() const { return m_requests.size(); }
    void clearRequests() { m_requests.clear(); }
    int connectionCount() const { return m_connectionCount; }

    // Sends every held answer, in the order the requests arrived.
    void releaseHeld();
    qsizetype heldCount() const;

    // Runs the event loop until `count` requests have arrived in all; false on timeout.
    bool waitForRequests(qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

signals:
    void requestReceived(const pelmar::test::RecordedRequest &request);

private:
    struct Connection;
    struct Held;
    class Listener;
    void onNewConnection(QTcpSocket *socket);
    void processBuffer(int connectionIndex);
    void respond(int connectionIndex, const RecordedRequest &request);
    void sendResponse(int connectionIndex, const FakeHttpResponse &response);
    void closeConnection(int connectionIndex);

    Transport m_transport;
    Listener *m_server = nullptr;
    QList<QSslCertificate> m_caCertificates;
    Handler m_handler;
    std::map<QPair<QByteArray, QString>, std::deque<FakeHttpResponse>> m_queued;
    QList<RecordedRequest> m_requests;
    int m_connectionCount = 0;
    std::map<int, std::unique_ptr<Connection>> m_connections;
    std::deque<std::unique_ptr<Held>> m_held;
};

} // namespace pelmar::test
