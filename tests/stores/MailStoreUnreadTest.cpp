// The unread inbox of Google accounts against a fake Gmail server: page after page merged
// into the inbox and its cached rows, the scope, the guard and the error per account.
#include "ReadingTestSupport.h"

#include "common/FakeGmailServer.h"

namespace pelmar::test {
namespace {

const QString G = QStringLiteral("g@example.com");
const QString H = QStringLiteral("h@example.com");

class UnreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.acceptAccessToken(QStringLiteral("token"));
        harness.storeAccounts({sampleAccount(G), sampleAccount(accountA, MailProvider::imap), sampleAccount(H)});
        MailStoreServices services = harness.services();
        services.gmailOptions.baseUrl = server.baseUrl();
        services.gmailOptions.pacer = &pacer;
        services.imap = &provider;
        store = harness.start(true, services);
        store->setIsUnifiedInboxSelected(false);
        store->setSelectedAccountID(G);
        store->setSelectedMailbox(MailboxKind::inbox);
    }

    void addUnread(const QString &id, qint64 seconds)
    {
        server.addMessage(FakeGmailServer::message(id, id, seconds * 1000, "Ann <ann@example.com>", "Subject " + id,
                                                   "Body", {"INBOX", "UNREAD"}));
    }

    void run(QCoro::Task<void> task) { pelmar::test::waitFor(std::move(task)); }

    StoreHarness harness;
    FakeGmailServer server;
    VirtualTimeClock pacerClock;
    GmailRequestPacer pacer{pacerClock};
    ScriptedMailProvider provider;
    std::unique_ptr<MailStore> store;
};

TEST_F(UnreadTest, EveryPageIsMergedIntoTheInboxNewestFirstAndCached)
{
    for (int i = 1; i <= 5; ++i)
        addUnread("u" + QString::number(i), 1'700'000'000 + i);
    server.setListing("INBOX", "is:unread", std::nullopt, {"u5", "u3"}, QStringLiteral("p2"));
    server.setListing("INBOX", "is:unread", QStringLiteral("p2"), {"u4", "u2"}, QStringLiteral("p3"));
    server.setListing("INBOX", "is:unread", QStringLiteral("p3"), {"u1"});
    // The page's copy of u4 replaces the held one; m-old is no longer reported unread and stays.
    MailMessage readHere = mail(G, "u4", 0);
    readHere.receivedAt = Date::fromUnixSeconds(1'700'000'004);
    MailMessage old = mail(G, "m-old", 0);
    old.receivedAt = Date::fromUnixSeconds(1'600'000'000);
    MailStore::MessageLists lists;
    lists.insert(G, {readHere, old});
    store->setMessagesByAccount(lists);

    QSignalSpy published(store.get(), &MailStore::messagesByAccountChanged);
    run(store->refreshUnreadInbox());
    EXPECT_EQ(published.count(), 3);
    const QList<MailMessage> inbox = store->messagesByAccount().value(G);
    EXPECT_EQ(idsOf(inbox), (QStringList{"u5", "u4", "u3", "u2", "u1", "m-old"}));
    EXPECT_TRUE(inbox.at(0).isUnread);
    EXPECT_TRUE(store->loadingUnreadAccountIDs().isEmpty());
    EXPECT_FALSE(store->unreadLoadError().has_value());
    EXPECT_EQ(pelmar::test::waitFor(store->mailCache()->loadMessages(G, QStringLiteral("inbox"), 100)).size(), 5);
}

TEST_F(UnreadTest, APendingReadStaysReadWhileTheServerStillReportsItUnread)
{
    addUnread("u1", 1'700'000'001);
    server.setListing("INBOX", "is:unread", std::nullopt, {"u1"});
    // Read here a moment ago, not yet confirmed by the server.
    MailMessage local = mail(G, "u1", 0, true);
    local.receivedAt = Date::fromUnixSeconds(1'700'000'001);
    MailStore::MessageLists lists;
    lists.insert(G, {local});
    store->setMessagesByAccount(lists);
    server.holdMatching("messages/u1/modify");
    store->focusMessage(MessageKey::of(local));
    run(store->refreshUnreadInbox());
    EXPECT_FALSE(store->messagesByAccount().value(G).first().isUnread);
    server.stopHolding();
    server.release();
}

TEST_F(UnreadTest, ScopeIsTheSelectedGoogleAccountOrEveryOneInTheUnifiedInbox)
{
    EXPECT_EQ(store->unreadAccountIDs(), QList<QString>{G});
    store->setSelectedAccountID(accountA);
    EXPECT_TRUE(store->unreadAccountIDs().isEmpty());
    run(store->refreshUnreadInbox());
    store->setIsUnifiedInboxSelected(true);
    EXPECT_EQ(store->unreadAccountIDs(), (QList<QString>{G, H}));
    store->setSelectedMailbox(MailboxKind::sent);
    run(store->refreshUnreadInbox());
    EXPECT_TRUE(server.apiRequests("messages").isEmpty());
    EXPECT_TRUE(provider.calls.isEmpty());

    // Both fail: the first account's text is the one shown; the error message stays unset.
    store->setSelectedMailbox(MailboxKind::inbox);
    server.failNext("messages?", FakeGmailServer::gmailError(500, "Backend Error"), 2);
    run(store->refreshUnreadInbox());
    EXPECT_EQ(store->unreadLoadErrors().size(), 2);
    EXPECT_EQ(store->unreadLoadError(), store->unreadLoadErrors().value(G));
    EXPECT_FALSE(store->errorMessage().has_value());
    EXPECT_FALSE(store->isLoadingUnread());
}

TEST_F(UnreadTest, CancellingEndsTheLoadWithoutErrorText)
{
    server.holdMatching("messages?");
    StopSource stop;
    auto loading = store->refreshUnreadInbox(stop.token());
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_TRUE(store->isLoadingUnread());
    stop.requestStop();
    run(std::move(loading));
    EXPECT_FALSE(store->isLoadingUnread());
    EXPECT_FALSE(store->unreadLoadError().has_value());
    server.stopHolding();
    server.release();
}

} // namespace
} // namespace pelmar::test
