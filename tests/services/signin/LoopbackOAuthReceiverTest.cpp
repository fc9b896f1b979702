// Raw-socket tests of the one-shot OAuth redirect listener.
// Each request goes over a real loopback TCP connection and the exact answer bytes are checked.
#include "services/signin/LoopbackOAuthReceiver.h"

#include "common/TestWait.h"
#include "platform/FakeClock.h"
#include "platform/Error.h"
#include "services/signin/LoopbackReceiverError.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcoroabstractsocket.h>

#include <sys/socket.h>

using namespace std::chrono_literals;
using pelmar::CancelledError;
using pelmar::LoopbackOAuthReceiver;
using pelmar::LoopbackReceiverError;
using pelmar::test::waitFor;

namespace {

// With keepOpen the listener must decide from the bytes alone that a request is over or unusable.
// With closeWriteSide it also sees the end of the stream, while the client can still read the
// answer.
enum class Ending { keepOpen, closeWriteSide };

// A refused connection leaves connected false, while a connection that is accepted and then cut
// gives true with an empty response. Tests that expect nobody to be listening look at connected,
// not at the response.
struct RawResult {
    bool connected = false;
    QByteArray response;
};

// Sends `parts` one after another on a fresh connection and collects everything the
// listener writes until it closes the connection (or five seconds pass).
RawResult rawExchange(quint16 port, const QList<QByteArray> &parts, Ending ending = Ending::keepOpen,
                      const QHostAddress &address = QHostAddress(QHostAddress::LocalHost))
{
    RawResult result;
    QTcpSocket socket;
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { result.response += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    // The listener closing the connection is the normal end: the disconnected signal follows and
    // quits the loop. Other errors, such as a refused connection, may never lead to disconnected,
    // so they must quit here or the call would sit out the full five seconds.
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::RemoteHostClosedError)
            loop.quit();
    });
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        result.connected = true;
        // Later parts go out on later turns of the event loop, so the listener sees them
        // arrive separately.
        for (qsizetype i = 0; i < parts.size(); ++i) {
            // Part 0 goes out after 0 ms, part 1 after 20 ms, part 2 after 40 ms. The index is
            // captured by value because the for loop has ended by then; socket and parts can be
            // captured by reference because the nested event loop keeps this function's frame
            // alive.
            QTimer::singleShot(std::chrono::milliseconds(20 * i), &socket, [&socket, &parts, i, ending] {
                socket.write(parts.at(i));
                // write() only fills Qt's own buffer, and the shutdown below acts on the raw
                // descriptor behind Qt's back. Without the flush the last part could still be in
                // the buffer when the sending side closes.
                socket.flush();
                if (i == parts.size() - 1 && ending == Ending::closeWriteSide)
                    ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
            });
        }
        // An empty list starts no timers, so the write side has to be closed here. The listener
        // then sees a connection that ends after zero bytes.
        if (parts.isEmpty() && ending == Ending::closeWriteSide)
            ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
    });
    QTimer::singleShot(5s, &loop, &QEventLoop::quit);
    socket.connectToHost(address, port);
    loop.exec();
    // Takes whatever is still in the socket's buffer when the loop quits, so the comparison of
    // exact bytes does not depend on the last readyRead.
    result.response += socket.readAll();
    return result;
}

// Content-Length is the body's size in bytes, worked out here rather than written by hand. Tests
// compare the whole string, so the order, spelling and spacing of the headers are checked as well
// as the body.
QByteArray expectedAnswer(const QByteArray &status, const QByteArray &body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const QByteArray successBody =
    "<html><body><h2>Sign-in complete</h2><p>You can close this window and return to Pelmar.</p></body></html>";
const QByteArray badRequest = expectedAnswer("400 Bad Request", "<html><body><p>Invalid OAuth callback.</p></body></html>");
const QByteArray notFound = expectedAnswer("404 Not Found", "<html><body><p>Not found.</p></body></html>");

// The target goes into the request line as given, with no escaping or checking, so the same helper
// can build both ordinary requests and malformed ones. The head is complete, ending in the blank
// line.
QByteArray get(const QByteArray &target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";
}

} // namespace

TEST(LoopbackReceiver, StartBuildsRedirectUrlOnChosenPort)
{
    struct Case {
        QString host, path, expectedPath;
    };
    const Case cases[] = {
        {"127.0.0.1", "/oauth2redirect", "/oauth2redirect"},
        {"localhost", "/", "/"},
        {"localhost", "callback", "/callback"},
    };
    for (const Case &c : cases) {
        LoopbackOAuthReceiver receiver;
        const QUrl url = receiver.start(c.host, c.path);
        EXPECT_EQ(url.scheme(), "http");
        EXPECT_EQ(url.host(), c.host);
        // QUrl::port() returns -1 when a URL has no port, so this also proves that the chosen port
        // was written into the URL.
        EXPECT_GT(url.port(), 0);
        EXPECT_EQ(url.path(), c.expectedPath);
        // Comparing the whole text also rules out extra pieces that the single checks above would
        // miss, such as a query, a fragment or user information.
        EXPECT_EQ(url.toString(), QStringLiteral("http://%1:%2%3").arg(c.host).arg(url.port()).arg(c.expectedPath));
        EXPECT_TRUE(receiver.isListening());
    }
}

TEST(LoopbackReceiver, ListensOnIpv4LoopbackOnly)
{
    LoopbackOAuthReceiver receiver;
    const quint16 port = quint16(receiver.start("localhost", "/").port());
    // The request itself would be acceptable, so a listener that also took IPv6 would show up
    // twice: connected would be true and the receiver would be finished. The name localhost in the
    // redirect URL does not widen the address listened on.
    EXPECT_FALSE(rawExchange(port, {get("/")}, Ending::keepOpen, QHostAddress(QHostAddress::LocalHostIPv6)).connected);
    EXPECT_FALSE(receiver.isFinished());
}

TEST(LoopbackReceiver, AcceptedCallbackGetsSuccessPageAndKeepsQuery)
{
    // Ties the page to a literal size, so that the literal Content-Length check below does not
    // rest on the arithmetic in expectedAnswer().
    EXPECT_EQ(successBody.size(), 105);
    LoopbackOAuthReceiver receiver;
    const quint16 port = quint16(receiver.start("127.0.0.1", "/oauth2redirect").port());
    auto wait = receiver.waitForCallback();

    // The query holds the parts that decoding and re-encoding would spoil: %2F must not turn into
    // a slash, the plus sign must not become a space, and x has no value at all.
    const RawResult raw = rawExchange(port, {get("/oauth2redirect?code=4%2F0a+b&state=ABC&x")});
    EXPECT_EQ(raw.response, expectedAnswer("200 OK", successBody));
    EXPECT_TRUE(raw.response.contains("Content-Length: 105\r\n"));

    const QUrl url = waitFor(std::move(wait), 5s);
    EXPECT_EQ(url.toString(QUrl::FullyEncoded),
              QStringLiteral("http://127.0.0.1:%1/oauth2redirect?code=4%2F0a+b&state=ABC&x").arg(port));
    // The receiver serves a single callback: once one is accepted, the port is closed without any
    // call from the owner.
    EXPECT_FALSE(receiver.isListening());
}

TEST(LoopbackReceiver, OtherPathsGetNotFoundAndTheWaitGoesOn)
{
    LoopbackOAuthReceiver receiver;
    const quint16 port = quint16(receiver.start("127.0.0.1", "/oauth2redirect").port());
    auto wait = receiver.waitForCallback();

    // The path must match as a whole and in the same letter case. A different case fails even with
    // a code in the query, and a longer path that merely begins with the right one fails too.
    for (const QByteArray target : {"/favicon.ico", "/OAuth2Redirect?code=1", "/oauth2redirect/x", "/"}) {
        SCOPED_TRACE(target.constData());
        EXPECT_EQ(rawExchange(port, {get(target)}).response, notFound);
        EXPECT_FALSE(receiver.isFinished());
    }
    EXPECT_EQ(rawExchange(port, {get("/oauth2redirect?code=c&state=s")}).response,
              expectedAnswer("200 OK", successBody));
    EXPECT_EQ(waitFor(std::move(wait), 5s).query(), "code=c&state=s");
}

TEST(LoopbackReceiver, UnusableRequestsGetBadRequestAndTheWaitGoesOn)
{
    LoopbackOAuthReceiver receiver;
    const quint16 port = quint16(receiver.start("127.0.0.1", "/oauth2redirect").port());
    auto wait = receiver.waitForCallback();

    struct Case {
        const char *name;
        QByteArray request;
    };
    // The handshake bytes include zeros, so their length of 11 is passed explicitly; otherwise the
    // array would end at the first zero. The oversized request carries maximumRequestSize letters
    // plus 25 bytes before them and 13 after, so it is 38 bytes over the limit.
    const Case cases[] = {
        {"post", "POST /oauth2redirect?code=1&state=2 HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
        {"lower-case method", "get /oauth2redirect?code=1 HTTP/1.1\r\n\r\n"},
        {"no target", "GET\r\n\r\n"},
        {"only spaces after method", "GET    \r\n\r\n"},
        {"garbage", "HELLO\r\n\r\n"},
        {"tls handshake, no line end", QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)},
        {"post without line end", "POST /oauth2redirect?code=1"},
        {"not utf-8", "GET /oauth2redirect?code=\xff\xfe HTTP/1.1\r\n\r\n"},
        {"authority in target", get("@attacker.example/oauth2redirect?code=1")},
        {"absolute target", get("http://127.0.0.1/oauth2redirect?code=1")},
        {"network-path target", get("//attacker.example/oauth2redirect?code=1")},
        {"not a url", get("/oauth2redirect?code=<%zz>")},
        {"oversized", "GET /oauth2redirect?code=" + QByteArray(LoopbackOAuthReceiver::maximumRequestSize, 'a')
                          + " HTTP/1.1\r\n\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The client keeps its side open, so the cases without a line end must be refused on their
        // bytes alone. Waiting for more input would leave the response empty after five seconds.
        const RawResult raw = rawExchange(port, {c.request});
        EXPECT_TRUE(raw.connected);
        EXPECT_EQ(raw.response, badRequest);
        EXPECT_FALSE(receiver.isFinished());
    }
    // The same receiver has now refused thirteen requests, and none of them may have used up the
    // wait or closed the port.
    EXPECT_EQ(rawExchange(port, {get("/oauth2redirect?code=c&state=s")}).response,
              expectedAnswer("200 OK", successBody));
    EXPECT_EQ(waitFor(std::move(wait), 5s).path(), "/oauth2redirect");
}

TEST(LoopbackReceiver, HeadSplitAcrossWritesIsJudgedWhole)
{
    LoopbackOAuthReceiver receiver;
    const quint16 port = quint16(receiver.start("localhost", "/").port());
    auto wait = receiver.waitForCallback();
    // The first cut falls inside the name "state" and the final blank line arrives by itself. A
    // listener that judged the first piece alone would see the query "code=c&st".
    const RawResult raw = rawExchange(port, {"GET /?code=c&st", "ate=s HTTP/1.1\r\nHost: localhost\r\n", "\r\n"});
    EXPECT_EQ(raw.response, expectedAnswer("200 OK", successBody));
    EXPECT_EQ(waitFor(std::move(wait), 5s).query(), "code=c&state=s");
}

TEST(LoopbackReceiver, RequestEndedByThePeerIsJudgedAndAnswered)
{
    LoopbackOAuthReceiver receiver;
    const quint16 port = quint16(receiver.start("localhost", "/").port());
    auto wait = receiver.waitForCallback();

    // A client that closes its sending side after the request (nc -N, scripts) still
    // reads the answer on the other side.
    EXPECT_EQ(rawExchange(port, {}, Ending::closeWriteSide).response, badRequest);
    // There is no line end here, so the end of the stream has to count as the end of the head. The
    // path is still judged as usual, which gives 404 and not 400.
    EXPECT_EQ(rawExchange(port, {"GET /favicon.ico HTTP/1.1"}, Ending::closeWriteSide).response, notFound);
    EXPECT_FALSE(receiver.isFinished());

    // When the peer ends the request, even a request line without an HTTP version is enough for
    // the callback to be accepted.
    EXPECT_EQ(rawExchange(port, {"GET /?code=c&state=s"}, Ending::closeWriteSide).response,
              expectedAnswer("200 OK", successBody));
    EXPECT_EQ(waitFor(std::move(wait), 5s).query(), "code=c&state=s");
}

TEST(LoopbackReceiver, CallbackWithManyCookiesIsAccepted)
{
    LoopbackOAuthReceiver receiver;
    const quint16 port = quint16(receiver.start("127.0.0.1", "/oauth2redirect").port());
    auto wait = receiver.waitForCallback();

    QByteArray cookies = "Cookie: ";
    // Each round adds 71 to 73 bytes, depending on the digits in the number, and the loop stops at
    // 20,046 bytes after 276 cookies. maximumRequestSize has to stay above the whole head, which
    // is slightly longer, or this test gets a 400.
    for (int i = 0; cookies.size() < 20'000; ++i)
        cookies += "session" + QByteArray::number(i) + "=" + QByteArray(60, 'v') + "; ";
    const QByteArray request = "GET /oauth2redirect?code=c&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookies
        + "\r\nUser-Agent: test\r\n\r\n";
    // The cut at byte 9000 lies inside the cookie header, so the listener first holds a full
    // request line without the closing blank line and must keep reading.
    EXPECT_EQ(rawExchange(port, {request.left(9000), request.mid(9000)}).response,
              expectedAnswer("200 OK", successBody));
    EXPECT_EQ(waitFor(std::move(wait), 5s).query(), "code=c&state=s");
}

namespace {

// Opens a connection that sends `bytes` and then nothing more.
std::unique_ptr<QTcpSocket> idleConnection(quint16 port, const QByteArray &bytes)
{
    // The caller owns the connection: it stays open for as long as the returned pointer is held. A
    // connected client does not mean that the receiver has taken the connection yet, so tests call
    // waitForOpenConnections() before relying on it.
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    EXPECT_TRUE(waitFor(qCoro(socket.get()).waitForConnected(5s), 6s));
    if (!bytes.isEmpty()) {
        socket->write(bytes);
        socket->flush();
    }
    return socket;
}

// Waits until the receiver holds `count` connections that are still sending their head.
bool waitForOpenConnections(LoopbackOAuthReceiver &receiver, int count)
{
    // The spy exists before the first look at the count, so a change in between is not lost. Each
    // signal leads to a fresh comparison because the count may pass through other values; the
    // limit of 20 seconds applies to each change, not to the whole wait.
    QSignalSpy changes(&receiver, &LoopbackOAuthReceiver::openConnectionCountChanged);
    while (receiver.openConnectionCount() != count) {
        if (!changes.wait(20000))
            return false;
    }
    return true;
}

bool closedUnanswered(QTcpSocket &socket)
{
    // A socket that is already unconnected will not report another disconnect, so its state is
    // looked at first. Bytes received before the close stay readable, which is why readAll()
    // afterwards shows whether any answer was sent.
    if (socket.state() != QAbstractSocket::UnconnectedState && !waitFor(qCoro(socket).waitForDisconnected(5s), 6s))
        return false;
    return socket.readAll().isEmpty();
}

} // namespace

TEST(LoopbackReceiver, ConnectionWithoutAWholeHeadIsCutAfterTheTimeLimit)
{
    pelmar::FakeClock clock;
    LoopbackOAuthReceiver receiver(clock);
    const quint16 port = quint16(receiver.start("127.0.0.1", "/oauth2redirect").port());
    auto wait = receiver.waitForCallback();

    auto silent = idleConnection(port, {});
    auto partial = idleConnection(port, "GET /oauth2redirect?code=c HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    // Both connections must be held by the receiver before the clock moves. One taken later would
    // start its time limit later and survive the advance below.
    ASSERT_TRUE(waitForOpenConnections(receiver, 2));

    // One second short of the limit both connections remain, and the next second brings them
    // exactly to it, so reaching the limit is enough to be cut. The count is read straight after
    // advance(), so the cut must happen within that call.
    clock.advance(LoopbackOAuthReceiver::headTimeLimit - 1s);
    EXPECT_EQ(receiver.openConnectionCount(), 2);
    clock.advance(1s);
    EXPECT_EQ(receiver.openConnectionCount(), 0);
    EXPECT_TRUE(closedUnanswered(*silent));
    EXPECT_TRUE(closedUnanswered(*partial));
    EXPECT_FALSE(receiver.isFinished());

    EXPECT_EQ(rawExchange(port, {get("/oauth2redirect?code=c&state=s")}).response,
              expectedAnswer("200 OK", successBody));
    EXPECT_EQ(waitFor(std::move(wait), 5s).query(), "code=c&state=s");
}

TEST(LoopbackReceiver, AConnectionResetBeforeItsHeadEndsOnlyThatConnection)
{
    LoopbackOAuthReceiver receiver;
    const quint16 port = quint16(receiver.start("127.0.0.1", "/oauth2redirect").port());
    auto wait = receiver.waitForCallback();

    auto resetting = idleConnection(port, "GET /oauth2redirect?code=c HTTP/1.1\r\n");
    // The receiver must hold the connection before it is reset; otherwise the wait for a count of
    // 0 would succeed at once and prove nothing.
    ASSERT_TRUE(waitForOpenConnections(receiver, 1));
    // A zero linger time makes the close a reset rather than an orderly end.
    const linger abortive{1, 0};
    // The option has to be set while the descriptor is still valid, which means before abort()
    // closes the socket.
    ASSERT_EQ(::setsockopt(int(resetting->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
    resetting->abort();
    ASSERT_TRUE(waitForOpenConnections(receiver, 0));
    EXPECT_FALSE(receiver.isFinished());
    EXPECT_TRUE(receiver.isListening());

    EXPECT_EQ(rawExchange(port, {get("/oauth2redirect?code=c&state=s")}).response,
              expectedAnswer("200 OK", successBody));
    EXPECT_EQ(waitFor(std::move(wait), 5s).query(), "code=c&state=s");
}

TEST(LoopbackReceiver, OpenConnectionsAreCappedIdlestFirst)
{
    pelmar::FakeClock clock;
    LoopbackOAuthReceiver receiver(clock);
    const quint16 port = quint16(receiver.start("127.0.0.1", "/oauth2redirect").port());
    auto wait = receiver.waitForCallback();

    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < LoopbackOAuthReceiver::maximumConnections; ++i) {
        idle.push_back(idleConnection(port, {}));
        // Waiting for each connection before moving the clock by 1 ms gives every one its own age.
        // The first is then strictly the oldest, and the choice of which to drop never depends on
        // a tie.
        ASSERT_TRUE(waitForOpenConnections(receiver, i + 1));
        clock.advance(1ms);
    }
    // The first one has been idle longest; when another arrives, it goes.
    auto extra = idleConnection(port, "GET /");
    ASSERT_TRUE(closedUnanswered(*idle.front()));
    // One connection left and one came in, so the count is back at the cap, and the second oldest
    // is still connected.
    EXPECT_EQ(receiver.openConnectionCount(), LoopbackOAuthReceiver::maximumConnections);
    EXPECT_EQ(idle.at(1)->state(), QAbstractSocket::ConnectedState);

    // A held-open listener still serves the browser.
    EXPECT_EQ(rawExchange(port, {get("/oauth2redirect?code=c&state=s")}).response,
              expectedAnswer("200 OK", successBody));
    EXPECT_EQ(waitFor(std::move(wait), 5s).query(), "code=c&state=s");
    // Accepting the callback also drops the connections that were still idle, including those the
    // test keeps open on its side.
    EXPECT_EQ(receiver.openConnectionCount(), 0);
}

TEST(LoopbackReceiver, CallbackBeforeTheWaitIsHeld)
{
    LoopbackOAuthReceiver receiver;
    const quint16 port = quint16(receiver.start("127.0.0.1", "/oauth2redirect").port());
    EXPECT_EQ(rawExchange(port, {get("/oauth2redirect?code=early")}).response, expectedAnswer("200 OK", successBody));
    // The callback has already been accepted, so cancel() must not replace the stored result, even
    // though nobody has waited for it yet.
    receiver.cancel();
    EXPECT_EQ(waitFor(receiver.waitForCallback(), 1s).query(), "code=early");
    // Taking the result does not empty it: another wait never gets an empty URL as a success.
    EXPECT_EQ(waitFor(receiver.waitForCallback(), 1s).query(), "code=early");
}

TEST(LoopbackReceiver, FirstCallbackWinsAndLaterConnectionsGetNothing)
{
    LoopbackOAuthReceiver receiver;
    const quint16 port = quint16(receiver.start("127.0.0.1", "/oauth2redirect").port());
    auto wait = receiver.waitForCallback();

    // A connection that has not finished its request when the callback arrives is cut unanswered.
    QTcpSocket slow;
    slow.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    ASSERT_TRUE(waitFor(qCoro(slow).waitForConnected(5s), 6s));
    // This request is sent first but lacks the closing blank line, so it is not complete and
    // cannot win over the full request that follows.
    slow.write("GET /oauth2redirect?code=second&state=s HTTP/1.1\r\n");
    slow.flush();

    EXPECT_EQ(rawExchange(port, {get("/oauth2redirect?code=first&state=s")}).response,
              expectedAnswer("200 OK", successBody));
    EXPECT_EQ(waitFor(std::move(wait), 5s).query(), "code=first&state=s");

    if (slow.state() != QAbstractSocket::UnconnectedState) {
        EXPECT_TRUE(waitFor(qCoro(slow).waitForDisconnected(5s), 6s));
    }
    EXPECT_TRUE(slow.readAll().isEmpty());

    // The listener is gone: a second callback finds nobody listening.
    EXPECT_FALSE(rawExchange(port, {get("/oauth2redirect?code=third&state=s")}).connected);
}

TEST(LoopbackReceiver, CancelEndsTheWaitAndClosesTheListener)
{
    LoopbackOAuthReceiver receiver;
    const quint16 port = quint16(receiver.start("127.0.0.1", "/oauth2redirect").port());
    auto wait = receiver.waitForCallback();
    // A zero timer fires once waitFor() runs the event loop, so cancel() arrives while the wait is
    // pending and not before it.
    QTimer::singleShot(0, &receiver, [&] { receiver.cancel(); });
    EXPECT_THROW(waitFor(std::move(wait), 5s), CancelledError);
    EXPECT_FALSE(receiver.isListening());
    EXPECT_FALSE(rawExchange(port, {get("/oauth2redirect?code=c")}).connected);
    // A repeated cancel() does no harm, but cancelling is final: the receiver cannot be started
    // again, and start() throws the same error as the wait.
    receiver.cancel();
    EXPECT_THROW(receiver.start("127.0.0.1", "/oauth2redirect"), CancelledError);
}

TEST(LoopbackReceiver, CancelAfterTheCallbackChangesNothing)
{
    LoopbackOAuthReceiver receiver;
    const quint16 port = quint16(receiver.start("127.0.0.1", "/oauth2redirect").port());
    auto wait = receiver.waitForCallback();
    // The answer is not needed here. The call matters because it runs the event loop until the
    // listener has closed the connection, so the callback is in before cancel() and fail() try to
    // replace it.
    rawExchange(port, {get("/oauth2redirect?code=c")});
    receiver.cancel();
    receiver.fail(std::make_exception_ptr(pelmar::Error("late")));
    EXPECT_EQ(waitFor(std::move(wait), 5s).query(), "code=c");
}

TEST(LoopbackReceiver, FailEndsTheWaitWithTheGivenError)
{
    LoopbackOAuthReceiver receiver;
    receiver.start("127.0.0.1", "/oauth2redirect");
    // The error is set before anyone waits. It closes the listener at once and is kept, so the
    // wait taken afterwards throws it with its message unchanged.
    receiver.fail(std::make_exception_ptr(pelmar::Error("timed out")));
    EXPECT_FALSE(receiver.isListening());
    try {
        waitFor(receiver.waitForCallback(), 1s);
        FAIL() << "no error";
    } catch (const pelmar::Error &e) {
        EXPECT_EQ(e.message(), "timed out");
    }
}

TEST(LoopbackReceiver, DestroyingTheReceiverEndsTheWait)
{
    auto receiver = std::make_unique<LoopbackOAuthReceiver>();
    const quint16 port = quint16(receiver->start("127.0.0.1", "/oauth2redirect").port());
    auto wait = receiver->waitForCallback();
    // The receiver lives on the heap so that it can be destroyed while its wait is pending. The
    // wait must then end in CancelledError and not hang, and the port must close with the
    // receiver.
    QTimer::singleShot(0, [&] { receiver.reset(); });
    EXPECT_THROW(waitFor(std::move(wait), 5s), CancelledError);
    EXPECT_FALSE(rawExchange(port, {get("/oauth2redirect?code=c")}).connected);
}

TEST(LoopbackReceiver, ErrorSentenceCarriesTheReason)
{
    // The reason is available both inside the full sentence and by itself, so callers need not cut
    // it out of the message.
    const auto error = LoopbackReceiverError::listenerFailed("No port was assigned.");
    EXPECT_EQ(error.message(), "The local OAuth callback could not start: No port was assigned.");
    EXPECT_EQ(error.reason(), "No port was assigned.");
}
