// Mailbox counts against a fake Gmail server on the fake clock: the 30 s loop, the 0.6 s
// debounce, one follow-up for overlapping requests, and local counts of other accounts.
#include "StoreTestSupport.h"

#include "common/FakeGmailServer.h"
#include "platform/SystemClock.h"

using namespace std::chrono_literals;

namespace pelmar::test {
namespace {

const QString G = QStringLiteral("g@example.com");
const QString I = QStringLiteral("imap:i@example.com");

class CountsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.acceptAccessToken(QStringLiteral("token"));
        server.inboxUnread = 7;
        server.sentTotal = 40;
        MailStoreServices services = harness.services();
        services.gmailOptions.baseUrl = server.baseUrl();
        // The services keep a plain pointer to the fixture's pacer, so the pacer has to outlive
        // the store.
        services.gmailOptions.pacer = &pacer;
        // The accounts are stored before the start, because the store reads them as it starts.
        harness.storeAccounts({sampleAccount(G), sampleAccount(I, MailProvider::imap)});
        store = harness.start(true, services);
    }

    qsizetype countRequests() const { return server.apiRequests(QStringLiteral("labels/INBOX")).size(); }
    // A request can reach the server before its answer is applied, so empty sent counts are also a
    // reason to wait. The limit is 20 s of real time, and a failed ASSERT leaves this helper but
    // not the test that called it.
    void waitForCounts(qsizetype expectedRequests)
    {
        QSignalSpy applied(store.get(), &MailStore::sentCountsByAccountChanged);
        if (countRequests() < expectedRequests || store->sentCountsByAccount().isEmpty()) {
            ASSERT_TRUE(applied.wait(20000));
        }
        EXPECT_EQ(countRequests(), expectedRequests);
    }

    // Returns once the server really holds a request. Tests call it before release(), which could
    // otherwise run before there was anything to let go.
    void waitUntilHeld()
    {
        QSignalSpy received(&server.http(), &FakeHttpServer::requestReceived);
        while (server.heldCount() == 0)
            ASSERT_TRUE(received.wait(20000));
    }

    StoreHarness harness;
    FakeGmailServer server;
    // Real spacing between requests of one account, so the fake clock drives only the store.
    GmailRequestPacer pacer{SystemClock::shared()};
    std::unique_ptr<MailStore> store;
};

TEST_F(CountsTest, CallsWithinTheDebounceEndInOneRequest)
{
    store->scheduleCountRefresh(G);
    harness.clock.advance(200ms);
    store->scheduleCountRefresh(G);
    // The second call started the pause anew: this is 700 ms after the first call but only 500 ms
    // after the second. The request goes out 100 ms later.
    harness.clock.advance(500ms);
    EXPECT_EQ(countRequests(), 0);
    harness.clock.advance(100ms);
    waitForCounts(1);
    EXPECT_EQ(store->accounts().first().unreadCount, 7);
    EXPECT_EQ(store->sentCountsByAccount().value(G), 40);
    harness.clock.advance(5s);
    // No sleeper is left on the clock, so the first call left no timer behind that could still
    // fire.
    EXPECT_EQ(harness.clock.sleeperCount(), 0u);
    EXPECT_EQ(countRequests(), 1);
}

TEST_F(CountsTest, ARequestDuringARequestBecomesOneFollowUpEvenAfterAFailure)
{
    server.failNext(QStringLiteral("labels/INBOX"), FakeGmailServer::gmailError(500, QStringLiteral("Backend Error")));
    server.holdMatching(QStringLiteral("labels/INBOX"));
    auto first = store->refreshMailboxCounts(G);
    for (int i = 0; i < 3; ++i) {
        // These calls finish while the first request is still held: they only mark the account as
        // pending and do not wait for the server.
        auto overlapping = store->refreshMailboxCounts(G);
        pelmar::test::waitFor(std::move(overlapping));
    }
    EXPECT_TRUE(MailStoreTestPeer::pendingCountAccounts(*store).contains(G));
    waitUntilHeld();
    // Holding ends before the release, so that the follow-up request is not caught as well.
    server.stopHolding();
    server.release();
    pelmar::test::waitFor(std::move(first));
    EXPECT_EQ(countRequests(), 1);
    EXPECT_TRUE(store->sentCountsByAccount().isEmpty()); // the failed answer changed nothing
    // The follow-up goes through the same 0.6 s pause. Three overlapping calls add one request,
    // which makes two in all.
    harness.clock.advance(600ms);
    waitForCounts(2);
    EXPECT_EQ(store->sentCountsByAccount().value(G), 40);
}

TEST_F(CountsTest, UnchangedCountsDoNotRewriteTheAccountsAndOtherAccountsAreNotFetched)
{
    pelmar::test::waitFor(store->refreshAllMailboxCounts());
    EXPECT_EQ(countRequests(), 1);
    // Watched only from here, since the first pass had new counts to write. The second brings the
    // same 7 and 40.
    QSignalSpy written(harness.defaults.get(), &UserDefaults::changed);
    pelmar::test::waitFor(store->refreshAllMailboxCounts());
    EXPECT_EQ(countRequests(), 2);
    EXPECT_EQ(written.count(), 0);
    for (const QString &ignored : {I, QStringLiteral("nobody@example.com")}) {
        pelmar::test::waitFor(store->refreshMailboxCounts(ignored));
        store->scheduleCountRefresh(ignored);
    }
    // One second is longer than the debounce, so a request scheduled for either account would have
    // shown by now.
    harness.clock.advance(1s);
    EXPECT_EQ(countRequests(), 2);
}

TEST_F(CountsTest, AnAnswerForARemovedAccountIsDropped)
{
    server.holdMatching(QStringLiteral("labels/INBOX"));
    auto request = store->refreshMailboxCounts(G);
    waitUntilHeld();
    store->setAccounts({sampleAccount(I, MailProvider::imap)});
    // Created after setAccounts, so that the write made by the removal itself is not counted.
    QSignalSpy written(harness.defaults.get(), &UserDefaults::changed);
    server.stopHolding();
    server.release();
    pelmar::test::waitFor(std::move(request));
    EXPECT_EQ(written.count(), 0);
    EXPECT_TRUE(store->sentCountsByAccount().isEmpty());
}

TEST_F(CountsTest, TheLoopPassesAtOnceThenEveryThirtySecondsUntilStopped)
{
    StopSource stop;
    auto loop = store->runMailboxCountSync(stop.token());
    waitForCounts(1);
    harness.clock.advance(29s);
    EXPECT_EQ(countRequests(), 1);
    // The spy exists before the clock reaches 30 s, so it records the request that this step sets
    // off.
    QSignalSpy received(&server.http(), &FakeHttpServer::requestReceived);
    harness.clock.advance(1s);
    while (countRequests() < 2)
        ASSERT_TRUE(received.wait(20000));
    stop.requestStop();
    pelmar::test::waitFor(std::move(loop));
    // A loop still running would have passed twice more in these 60 s.
    harness.clock.advance(60s);
    EXPECT_EQ(countRequests(), 2);
}

TEST_F(CountsTest, GoogleShowsTheServersMessageCountOthersTheirConversations)
{
    QList<MailMessage> thread;
    // Three messages share thread "t", so they count as one conversation and the account shows 1,
    // not 3.
    for (int i = 0; i < 3; ++i)
        thread.append(sampleMessage(I, QStringLiteral("m%1").arg(i), i, QStringLiteral("t"), true));
    store->setMessages(thread, I, MailboxKind::inbox);
    EXPECT_EQ(store->accounts().at(1).unreadCount, 1);
    EXPECT_TRUE(harness.defaults->data(QStringLiteral("mailAccounts.v1"))->contains("\"unreadCount\":1"));

    server.inboxUnread = 3;
    pelmar::test::waitFor(store->refreshMailboxCounts(G));
    // The local list holds one unread conversation, but the 3 from the server must stay.
    store->setMessages({sampleMessage(G, QStringLiteral("g1"), 1, QStringLiteral("t"), true)}, G, MailboxKind::inbox);
    EXPECT_EQ(store->accounts().at(0).unreadCount, 3);
}

} // namespace
} // namespace pelmar::test
