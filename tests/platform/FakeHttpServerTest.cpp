// The fake HTTP server against Qt's own client: recording, queued and handled answers,
// keep-alive, delays, held answers and TLS with the server's test CA.
#include "common/FakeHttpServer.h"
#include "common/TestWait.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <gtest/gtest.h>
#include <qcoro/qcoronetworkreply.h>

#include <memory>

using namespace std::chrono_literals;
using pelmar::test::FakeHttpResponse;
using pelmar::test::FakeHttpServer;
using pelmar::test::RecordedRequest;

namespace {

// Drives the fake server with a real QNetworkAccessManager, so what is tested is what a Qt client
// sees on the wire. send() performs one request and copies the outcome into a plain value, which
// outlives the network reply. A test sets up queued answers or a handler, sends through waitFor,
// and then compares both sides: the value from send() and the server's own records and counters.
// Client and server share the test's event loop, so nothing moves between them unless a wait turns
// it.
struct Reply
{
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    // Lowers the name because send() stores names in lower case; a header that is absent gives an
    // empty array.
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    QHash<QByteArray, QByteArray> headers;
};

// Request, method and body are copied into the coroutine frame, so temporaries may be passed. The
// manager is a reference and must outlive the task.
QCoro::Task<Reply> send(QNetworkAccessManager &manager, QNetworkRequest request, QByteArray method = "GET",
                        QByteArray body = {})
{
    // The frame owns the reply and deletes it when the coroutine ends, so everything needed is
    // copied into result first.
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
    co_await reply.get();
    Reply result;
    result.errorString = reply->errorString();
    // Without a status line the attribute is an invalid variant, and toInt() turns that into 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.error = reply->error();
    for (const auto &pair : reply->rawHeaderPairs())
        result.headers.insert(pair.first.toLower(), pair.second);
    co_return result;
}

} // namespace

TEST(HarnessFakeHttpServer, RecordsMethodPathQueryHeadersAndBody)
{
    FakeHttpServer server;
    EXPECT_TRUE(server.baseUrl().startsWith(QStringLiteral("http://127.0.0.1:")));
    // The answer is queued under the decoded path, while the request below sends the space as %20.
    server.enqueue("POST", QStringLiteral("/v1/items/a b"), FakeHttpResponse::json(201, R"({"ok":true})"));

    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(server.baseUrl() + QStringLiteral("/v1/items/a%20b?q=x%2By+z&empty=&flag&q=2")));
    request.setRawHeader("X-Custom-Thing", "Value 1");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const auto before = std::chrono::steady_clock::now();
    const Reply reply = pelmar::test::waitFor(send(manager, request, "POST", R"({"name":"n"})"));

    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.body, R"({"ok":true})");
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=UTF-8");
    // An assertion, because first() on an empty list is not allowed.
    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest recorded = server.requests().first();
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.path, QStringLiteral("/v1/items/a b"));
    EXPECT_EQ(recorded.rawPath, "/v1/items/a%20b");
    // The raw query keeps the bytes as sent, while queryItems below holds them decoded.
    EXPECT_EQ(recorded.rawQuery, "q=x%2By+z&empty=&flag&q=2");
    const QList<QPair<QString, QString>> expectedItems{{QStringLiteral("q"), QStringLiteral("x+y z")},
                                                       {QStringLiteral("empty"), QString()},
                                                       {QStringLiteral("flag"), QString()},
                                                       {QStringLiteral("q"), QStringLiteral("2")}};
    // In x%2By+z the plain plus becomes a space before %2B becomes a plus, giving "x+y z"; the
    // other order would give "x y z". Repeated names stay in order, and a name without an equals
    // sign gets an empty value.
    EXPECT_EQ(recorded.queryItems, expectedItems);
    // Of the two values for q, the first is returned.
    EXPECT_EQ(recorded.queryValue(QStringLiteral("q")), QStringLiteral("x+y z"));
    EXPECT_FALSE(recorded.queryValue(QStringLiteral("missing")).has_value());
    EXPECT_EQ(recorded.header("x-custom-thing"), "Value 1");
    EXPECT_EQ(recorded.header("CONTENT-TYPE"), "application/json");
    EXPECT_TRUE(recorded.hasHeader("content-length"));
    EXPECT_FALSE(recorded.hasHeader("Authorization"));
    EXPECT_EQ(recorded.body, R"({"name":"n"})");
    EXPECT_GE(recorded.arrival, before);
}

TEST(HarnessFakeHttpServer, QueuedAnswersComeFirstThenHandlerThen404)
{
    FakeHttpServer server;
    server.enqueue("GET", QStringLiteral("/a"), FakeHttpResponse::text(200, "first"));
    server.enqueue("GET", QStringLiteral("/a"), FakeHttpResponse::text(503, "second"));
    QNetworkAccessManager manager;
    const QUrl a = server.url(QStringLiteral("/a"));

    EXPECT_EQ(pelmar::test::waitFor(send(manager, QNetworkRequest(a))).body, "first");
    EXPECT_EQ(pelmar::test::waitFor(send(manager, QNetworkRequest(a))).status, 503);
    // The queue is used up and no handler is set yet, so the server falls back to 404.
    EXPECT_EQ(pelmar::test::waitFor(send(manager, QNetworkRequest(a))).status, 404);
    // A queued answer is keyed by method too.
    server.enqueue("DELETE", QStringLiteral("/a"), FakeHttpResponse::text(204, {}));
    EXPECT_EQ(pelmar::test::waitFor(send(manager, QNetworkRequest(a))).status, 404);
    EXPECT_EQ(server.queuedCount(), 1u);

    server.setHandler([](const RecordedRequest &r) { return FakeHttpResponse::text(200, "handled " + r.path.toUtf8()); });
    EXPECT_EQ(pelmar::test::waitFor(send(manager, QNetworkRequest(server.url(QStringLiteral("/b"))))).body, "handled /b");
    // The DELETE answer queued earlier is still waiting and goes before the handler, which would
    // have answered 200.
    EXPECT_EQ(pelmar::test::waitFor(send(manager, QNetworkRequest(a), "DELETE")).status, 204);
    // Requests answered with 404 are recorded too: four before the handler was set and two after.
    EXPECT_EQ(server.requestCount(), 6);
}

TEST(HarnessFakeHttpServer, KeepsConnectionsAliveAndClosesWhenAsked)
{
    FakeHttpServer server;
    server.setHandler([](const RecordedRequest &) { return FakeHttpResponse::text(200, "x"); });
    // One manager is used throughout, because its pool of open connections is what makes reuse
    // possible.
    QNetworkAccessManager manager;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pelmar::test::waitFor(send(manager, QNetworkRequest(server.url(QStringLiteral("/k"))))).status, 200);
    EXPECT_EQ(server.connectionCount(), 1);
    // Connections are numbered from 1.
    for (const auto &r : server.requests())
        EXPECT_EQ(r.connectionIndex, 1);

    server.setHandler([](const RecordedRequest &) {
        FakeHttpResponse response = FakeHttpResponse::text(200, "bye");
        response.closeAfter = true;
        return response;
    });
    // This answer still travels over the first connection, which then closes, so the next request
    // has to open the second.
    EXPECT_EQ(pelmar::test::waitFor(send(manager, QNetworkRequest(server.url(QStringLiteral("/k"))))).body, "bye");
    server.setHandler([](const RecordedRequest &) { return FakeHttpResponse::text(200, "again"); });
    EXPECT_EQ(pelmar::test::waitFor(send(manager, QNetworkRequest(server.url(QStringLiteral("/k"))))).body, "again");
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST(HarnessFakeHttpServer, HoldsAnswersUntilReleased)
{
    FakeHttpServer server;
    FakeHttpResponse held = FakeHttpResponse::text(200, "late");
    held.hold = true;
    server.enqueue("GET", QStringLiteral("/slow"), held);
    QNetworkAccessManager manager;

    auto pending = send(manager, QNetworkRequest(server.url(QStringLiteral("/slow"))));
    // Turns the loop until the request has arrived; before that the server has nothing to hold.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(server.heldCount(), 1);
    EXPECT_FALSE(pending.isReady());
    server.releaseHeld();
    EXPECT_EQ(pelmar::test::waitFor(std::move(pending)).body, "late");
    EXPECT_EQ(server.heldCount(), 0);
}

TEST(HarnessFakeHttpServer, DelaysAndDropsAreSeenByTheClient)
{
    FakeHttpServer server;
    FakeHttpResponse delayed = FakeHttpResponse::text(200, "slow");
    // Far longer than the 100 ms transfer timeout below, so the client gives up first.
    delayed.delay = 2s;
    server.enqueue("GET", QStringLiteral("/delayed"), delayed);
    // Qt retries a request once when its connection drops, so every answer is a drop.
    server.setHandler([](const RecordedRequest &) {
        FakeHttpResponse dropped;
        dropped.dropConnection = true;
        return dropped;
    });
    QNetworkAccessManager manager;

    QNetworkRequest timed(server.url(QStringLiteral("/delayed")));
    timed.setTransferTimeout(100);
    const Reply timedOut = pelmar::test::waitFor(send(manager, timed));
    // Qt reports a transfer timeout with the same error as an abort.
    EXPECT_EQ(timedOut.error, QNetworkReply::OperationCanceledError);
    // A request counts when it arrives, not when it is answered.
    EXPECT_EQ(server.requestCount(), 1);

    const Reply reply = pelmar::test::waitFor(send(manager, QNetworkRequest(server.url(QStringLiteral("/dropped")))));
    EXPECT_NE(reply.error, QNetworkReply::NoError);
    EXPECT_EQ(reply.status, 0);
}

TEST(HarnessFakeHttpServer, ServesTlsTrustedThroughItsTestCa)
{
    FakeHttpServer server(FakeHttpServer::Transport::tls);
    ASSERT_TRUE(server.baseUrl().startsWith(QStringLiteral("https://127.0.0.1:")));
    server.setHandler([](const RecordedRequest &) { return FakeHttpResponse::text(200, "secure"); });
    QNetworkAccessManager manager;

    QNetworkRequest request(server.url(QStringLiteral("/s")));
    // The test CA goes into a copy of the default settings and applies to this request alone, so
    // other requests keep the system's list.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(server.caCertificates());
    request.setSslConfiguration(tls);
    const Reply reply = pelmar::test::waitFor(send(manager, request));
    EXPECT_EQ(reply.error, QNetworkReply::NoError) << reply.errorString.toStdString();
    EXPECT_EQ(reply.body, "secure");
    EXPECT_EQ(server.requestCount(), 1);

    // A new manager has no open TLS connection to reuse, so it must do its own handshake and check
    // the certificate.
    QNetworkAccessManager fresh;
    // Without the test CA the certificate is refused.
    const Reply refused = pelmar::test::waitFor(send(fresh, QNetworkRequest(server.url(QStringLiteral("/s")))));
    EXPECT_EQ(refused.error, QNetworkReply::SslHandshakeFailedError);
    // The handshake fails before any HTTP is sent, so the count stays at the one earlier request.
    EXPECT_EQ(server.requestCount(), 1);
}
