// Gmail sending against the fake server: the thread check with a surviving, vanished or
// failing conversation, the raw encoding, and the Sent copy filed once per delivery.
#include "services/gmail/GmailService.h"

#include "platform/UserDefaults.h"
#include "services/signin/OAuthError.h"

#include "common/FakeGmailServer.h"
#include "common/TestWait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pelmar;
using namespace pelmar::test;

namespace {

const QString accountID = QStringLiteral("person@example.com");
const QString sendPath = QStringLiteral("messages/send");
// The query is part of the expected value. It is compared as text with the recorded path, so the
// order of the parameters counts.
const QString importPath = QStringLiteral("messages/import?neverMarkSpam=true&processForCalendar=false");

// The id is the lower-cased address; the address itself keeps the letter case Gmail gave
// it, so a mix-up of the two shows in the token lookup or the From header.
MailAccount googleAccount()
{
    return MailAccount{accountID, QStringLiteral("Person@Example.com"), QStringLiteral("Person"), 0, false,
                       MailProvider::google};
}

// Without an argument the message belongs to no conversation. In the body, the escaped question
// marks keep a compiler from reading two of them and the ">" as a trigraph.
OutgoingMessage message(std::optional<QString> threadID = std::nullopt)
{
    OutgoingMessage message;
    message.deliveryID = QStringLiteral("6F1C2A34-1B2C-4D5E-8F90-A1B2C3D4E5F6");
    message.to = QStringLiteral("Friend <friend@example.org>");
    message.bcc = QStringLiteral("hidden@example.org");
    message.subject = QStringLiteral("Quarterly figures");
    // Three bytes at every offset give "+" and "/" in the standard alphabet.
    message.body = QStringLiteral("?\?\?>>>~~~").repeated(40);
    message.threadID = std::move(threadID);
    return message;
}

// saveSentCopy files a copy only for a message with a sender identity and remembers it by delivery
// id, so both are set here.
OutgoingMessage identityMessage(const QString &deliveryID)
{
    OutgoingMessage sent = message();
    sent.senderIdentity = QStringLiteral("sales@brand.example");
    sent.deliveryID = deliveryID;
    return sent;
}

struct SentBody
{
    QJsonObject json;
    QByteArray messageBytes;
};

SentBody readBody(const FakeGmailServer::Request &request)
{
    SentBody body;
    body.json = QJsonDocument::fromJson(request.http.body).object();
    // Qt's decoder skips characters outside the alphabet by default, so decoding does not prove
    // the URL-safe form. The tests check the alphabet on the text itself.
    body.messageBytes = QByteArray::fromBase64(body.json.value(QStringLiteral("raw")).toString().toLatin1(),
                                               QByteArray::Base64UrlEncoding);
    return body;
}

// The service talks through a QNetworkAccessManager to the fake server and keeps its markers in a
// temporary folder. Tests prepare the server, tokens or defaults, run operations to their end with
// waitFor, then look at the recorded requests and the markers.
class GmailSendingTest : public ::testing::Test
{
protected:
    GmailSendingTest()
    {
        // Gives conversation t1 a message, which makes it the surviving one. The thread "gone"
        // used further down gets none.
        server.addMessage(FakeGmailServer::message(QStringLiteral("m1"), QStringLiteral("t1"), 1'700'000'000'000,
                                                   QStringLiteral("Friend <friend@example.org>"),
                                                   QStringLiteral("Quarterly figures")));
        // The token is good for an hour on the virtual clock and is stored under the lower-cased
        // id. The server is told to accept the same text.
        tokens->stored.insert(accountID, ScriptedGmailTokens::token(QStringLiteral("fresh"),
                                                                    clock.now().addingSeconds(3600)));
        server.acceptAccessToken(QStringLiteral("fresh"));
    }

    // Empty when no marker was written, which is not the same as a stored false. The key is a
    // fixed prefix and the delivery id, such as resend-sent-copy-D1.
    std::optional<bool> marker(const QString &deliveryID) const
    {
        return defaults.boolean(QStringLiteral("resend-sent-copy-") + deliveryID);
    }

    // Runs the task to its end and gives the error's text. Success gives a placeholder text, so a
    // comparison with an expected error fails visibly; exceptions of other types pass through.
    template <class T>
    QString failureOf(QCoro::Task<T> task)
    {
        try {
            test::waitFor(std::move(task));
        } catch (const Error &error) {
            return error.message();
        }
        return QStringLiteral("<no failure>");
    }

    // The order matters: the folder exists before the defaults file in it, and everything the
    // service is given before the service. Destruction runs the other way, so the service goes
    // first.
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.conf"))};
    VirtualTimeClock clock;
    GmailRequestPacer pacer{clock};
    FakeGmailServer server;
    QNetworkAccessManager network;
    // Shared with the service, so a test can still change the stored tokens after the service was
    // built.
    std::shared_ptr<ScriptedGmailTokens> tokens = std::make_shared<ScriptedGmailTokens>(&server, clock);
    GmailService service{network, tokens, GmailServiceOptions{server.baseUrl(), &pacer, &clock, &defaults}};
};

// ---- send ----------------------------------------------------------------------------------

TEST_F(GmailSendingTest, NewMessageIsSentAsRawOnlyFromTheAccount)
{
    test::waitFor(service.send(message(), googleAccount()));

    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].http.method, "POST");
    EXPECT_EQ(requests[0].apiPath, sendPath);
    EXPECT_EQ(requests[0].http.header("Content-Type"), "application/json");
    const SentBody body = readBody(requests[0]);
    EXPECT_EQ(body.json.keys(), QStringList{QStringLiteral("raw")});

    const QString raw = body.json.value(QStringLiteral("raw")).toString();
    // The pattern leaves out "=", so it demands unpadded text as well as the URL-safe signs.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]+$")).match(raw).hasMatch());
    // The bytes are encoded again in the standard alphabet. Only if that text holds both + and /
    // does the comparison below prove that they were replaced by - and _.
    const QByteArray standard = body.messageBytes.toBase64();
    EXPECT_TRUE(standard.contains('+') && standard.contains('/')) << "the message should exercise both signs";
    EXPECT_EQ(QString::fromLatin1(standard).replace('+', '-').replace('/', '_').remove('='), raw);

    EXPECT_TRUE(body.messageBytes.startsWith("From: Person@Example.com\r\nTo: Friend <friend@example.org>\r\n"));
    // Gmail takes the blind copies from the header and strips it.
    EXPECT_TRUE(body.messageBytes.contains("\r\nBcc: hidden@example.org\r\n"));
    EXPECT_TRUE(body.messageBytes.contains("Subject: Quarterly figures"));
}

TEST_F(GmailSendingTest, SendWhoseConnectionClosesUnansweredIsNotSentAgain)
{
    // The network layer re-sends a buffered body by itself when the connection closes
    // before any answer; for a send the server may already have accepted, that would
    // deliver the message twice.
    FakeHttpResponse dropped;
    dropped.dropConnection = true;
    server.setWriteHandler([&](const FakeGmailServer::Request &) { return dropped; });
    EXPECT_EQ(failureOf(service.send(message(), googleAccount())), QStringLiteral("The network connection was lost."));
    // Counted at the server, since a single failure at the caller does not tell how often the body
    // went out.
    int sends = 0;
    for (const auto &request : server.apiRequests())
        sends += request.apiPath == sendPath ? 1 : 0;
    EXPECT_EQ(sends, 1);
}

// A reply makes two requests, and their order matters: the answer to the check decides whether
// threadId goes into the body of the send.
TEST_F(GmailSendingTest, ReplyInASurvivingConversationKeepsItsThread)
{
    test::waitFor(service.send(message(QStringLiteral("t1")), googleAccount()));

    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].http.method, "GET");
    EXPECT_EQ(requests[0].apiPath, "threads/t1?format=minimal&fields=id");
    EXPECT_EQ(requests[0].bearer(), "fresh");
    EXPECT_EQ(requests[1].apiPath, sendPath);
    EXPECT_EQ(requests[1].bearer(), "fresh");
    EXPECT_EQ(readBody(requests[1]).json.value(QStringLiteral("threadId")), QStringLiteral("t1"));
}

// In the path a space becomes %20 and + becomes %2B, while the point stays. The JSON body needs no
// such escaping, and an escaped id there would be a different id.
TEST_F(GmailSendingTest, ThreadIdIsEscapedForTheCheckButSentAsItStands)
{
    server.addMessage(FakeGmailServer::message(QStringLiteral("m2"), QStringLiteral("t 2+x.y"), 1'700'000'000'000,
                                               QStringLiteral("a@example.org"), QStringLiteral("s")));
    test::waitFor(service.send(message(QStringLiteral("t 2+x.y")), googleAccount()));

    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].http.rawPath, "/gmail/v1/users/me/threads/t%202%2Bx.y");
    EXPECT_EQ(readBody(requests[1]).json.value(QStringLiteral("threadId")), QStringLiteral("t 2+x.y"));
}

// No message was added for this thread, so the check finds nothing. The reply still goes out, with
// raw as its only key.
TEST_F(GmailSendingTest, ReplyToAVanishedConversationIsSentWithoutThread)
{
    test::waitFor(service.send(message(QStringLiteral("gone")), googleAccount()));

    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].apiPath, "threads/gone?format=minimal&fields=id");
    EXPECT_EQ(requests[1].apiPath, sendPath);
    EXPECT_EQ(readBody(requests[1]).json.keys(), QStringList{QStringLiteral("raw")});
}

// A server error does not tell whether the conversation still exists. Unlike a vanished thread it
// therefore stops the send, and the caller gets the error of the check.
TEST_F(GmailSendingTest, FailingThreadCheckFailsTheSendUnsent)
{
    server.failNext(QStringLiteral("threads/"), FakeGmailServer::gmailError(500, QStringLiteral("Backend Error")));
    EXPECT_EQ(failureOf(service.send(message(QStringLiteral("t1")), googleAccount())),
              "Gmail request failed: Backend Error");
    EXPECT_TRUE(server.apiRequests(sendPath).isEmpty());
}

TEST_F(GmailSendingTest, EmptyOrDotsOnlyThreadIdMakesNoCheck)
{
    // Dots alone would resolve the check's path to the mailbox itself.
    for (const QString &threadID : {QString(), QStringLiteral(".."), QStringLiteral(".")}) {
        SCOPED_TRACE(threadID.toStdString());
        // The server collects requests across the rounds, so without this the second round would
        // count two.
        server.clearRequests();
        test::waitFor(service.send(message(threadID), googleAccount()));
        const auto requests = server.apiRequests();
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].apiPath, sendPath);
        EXPECT_EQ(readBody(requests[0]).json.keys(), QStringList{QStringLiteral("raw")});
    }
}

// The token comes before any traffic: with none stored, not even the thread check reaches the
// server.
TEST_F(GmailSendingTest, WithoutTokenNothingIsRequested)
{
    tokens->stored.clear();
    EXPECT_EQ(failureOf(service.send(message(QStringLiteral("t1")), googleAccount())),
              "Google requires this account to be reconnected.");
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(GmailSendingTest, RefusedSendIsTheOperationsFailure)
{
    server.failNext(sendPath, FakeGmailServer::gmailError(400, QStringLiteral("Invalid To header")));
    EXPECT_EQ(failureOf(service.send(message(), googleAccount())), "Gmail request failed: Invalid To header");
}

// ---- saveSentCopy --------------------------------------------------------------------------

TEST_F(GmailSendingTest, SentCopyIsImportedFromTheIdentityAndMarked)
{
    test::waitFor(service.saveSentCopy(identityMessage(QStringLiteral("D1")), googleAccount()));

    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].http.method, "POST");
    EXPECT_EQ(requests[0].apiPath, importPath);
    EXPECT_EQ(requests[0].bearer(), "fresh");
    const SentBody body = readBody(requests[0]);
    EXPECT_EQ(body.json.value(QStringLiteral("labelIds")).toArray(), QJsonArray{QStringLiteral("SENT")});
    EXPECT_EQ(body.json.size(), 2);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]+$"))
                    .match(body.json.value(QStringLiteral("raw")).toString())
                    .hasMatch());
    // The copy shows the identity as its sender, not the account.
    EXPECT_TRUE(body.messageBytes.startsWith("From: sales@brand.example\r\n"));
    EXPECT_EQ(marker(QStringLiteral("D1")), true);
}

// The marker of the first copy stops the second. The counts add up over the test: one request
// after D1 twice, two after D2, so a marker holds for one delivery only.
TEST_F(GmailSendingTest, SecondCopyOfOneDeliveryMakesNoRequest)
{
    test::waitFor(service.saveSentCopy(identityMessage(QStringLiteral("D1")), googleAccount()));
    test::waitFor(service.saveSentCopy(identityMessage(QStringLiteral("D1")), googleAccount()));
    EXPECT_EQ(server.apiRequests().size(), 1);

    test::waitFor(service.saveSentCopy(identityMessage(QStringLiteral("D2")), googleAccount()));
    EXPECT_EQ(server.apiRequests().size(), 2);
}

// The marker may only be written once the import has succeeded. Written earlier, it would make the
// second attempt return without a request, and the Sent copy would be missing.
TEST_F(GmailSendingTest, FailedImportLeavesNoMarkerAndIsTriedAgain)
{
    server.failNext(QStringLiteral("messages/import"),
                    FakeGmailServer::gmailError(500, QStringLiteral("Backend Error")));
    EXPECT_EQ(failureOf(service.saveSentCopy(identityMessage(QStringLiteral("D1")), googleAccount())),
              "Gmail request failed: Backend Error");
    EXPECT_FALSE(marker(QStringLiteral("D1")).has_value());

    test::waitFor(service.saveSentCopy(identityMessage(QStringLiteral("D1")), googleAccount()));
    // The failed attempt is recorded too, so the two requests are one failure and one success.
    EXPECT_EQ(server.apiRequests(QStringLiteral("messages/import")).size(), 2);
    EXPECT_EQ(marker(QStringLiteral("D1")), true);
}

TEST_F(GmailSendingTest, CopyWithoutTokenFailsUnmarked)
{
    tokens->stored.clear();
    EXPECT_EQ(failureOf(service.saveSentCopy(identityMessage(QStringLiteral("D1")), googleAccount())),
              "Google requires this account to be reconnected.");
    EXPECT_FALSE(marker(QStringLiteral("D1")).has_value());
    EXPECT_TRUE(server.requests().isEmpty());
}

// Without a sender identity the call ends normally but does nothing: no request, and no key in the
// defaults.
TEST_F(GmailSendingTest, MessageWithoutIdentityGetsNoCopyAndNoMarker)
{
    OutgoingMessage plain = message();
    plain.deliveryID = QStringLiteral("D1");
    test::waitFor(service.saveSentCopy(plain, googleAccount()));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(defaults.contains(QStringLiteral("resend-sent-copy-D1")));
}

// Markers are found by the text of their key, so one that the service did not write itself counts
// as well. The stored value decides, not the key's presence: D9 with true is skipped, D8 with
// false is filed.
TEST_F(GmailSendingTest, MarkerSetElsewhereIsHonoured)
{
    defaults.setBoolean(QStringLiteral("resend-sent-copy-D9"), true);
    test::waitFor(service.saveSentCopy(identityMessage(QStringLiteral("D9")), googleAccount()));
    EXPECT_TRUE(server.requests().isEmpty());

    // A false marker means no copy yet.
    defaults.setBoolean(QStringLiteral("resend-sent-copy-D8"), false);
    test::waitFor(service.saveSentCopy(identityMessage(QStringLiteral("D8")), googleAccount()));
    EXPECT_EQ(server.apiRequests().size(), 1);
}

} // namespace
