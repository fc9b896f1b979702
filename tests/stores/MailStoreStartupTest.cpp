// A store starting from real files and a real SQLite cache: every remote mailbox of every
// non-demo account is filled from the cache with its paging state before anything else.
#include "StoreTestSupport.h"

namespace pelmar::test {
namespace {

const QString G = QStringLiteral("g@example.com");
const QString I = QStringLiteral("imap:i@example.com");

TEST(MailStoreStartup, CachedListsAndPagingStateArePublishedAtStart)
{
    StoreHarness harness;
    harness.storeAccounts({sampleAccount(G), sampleAccount(I, MailProvider::imap)});
    {
        MailCacheStore cache(harness.cachePath());
        pelmar::test::waitFor(cache.open());
        QList<MailMessage> inbox;
        for (int i = 0; i < 3; ++i)
            inbox.append(sampleMessage(I, QStringLiteral("i%1").arg(i), 100 - i, QStringLiteral("t%1").arg(i), i < 2));
        pelmar::test::waitFor(cache.savePage(inbox, I, MailboxKind::inbox, true, QStringLiteral("next-page")));
        pelmar::test::waitFor(cache.savePage({sampleMessage(G, QStringLiteral("a1"), 5)}, G, MailboxKind::archive, true,
                                             std::nullopt));
        pelmar::test::waitFor(cache.savePage({sampleMessage(G, QStringLiteral("l1"), 5)}, G, QStringLiteral("label:L"),
                                             true, std::nullopt));
    }
    auto store = harness.start();
    ASSERT_NE(store->mailCache(), nullptr);
    EXPECT_EQ(store->messagesByAccount().value(I).size(), 3);
    EXPECT_EQ(store->messagesByMailboxKey().value(G + QStringLiteral("|archive")).size(), 1);
    // User labels are filled only when opened.
    EXPECT_FALSE(store->messagesByMailboxKey().contains(G + QStringLiteral("|label:L")));
    EXPECT_TRUE(MailStoreTestPeer::mailboxHasMore(*store).value(I + QStringLiteral("|inbox")));
    EXPECT_EQ(MailStoreTestPeer::mailboxPageTokens(*store).value(I + QStringLiteral("|inbox")), QStringLiteral("next-page"));
    EXPECT_FALSE(MailStoreTestPeer::mailboxHasMore(*store).value(G + QStringLiteral("|archive"), true));
    EXPECT_FALSE(MailStoreTestPeer::mailboxHasMore(*store).contains(G + QStringLiteral("|sent")));
    EXPECT_EQ(MailStoreTestPeer::loadedRemoteMailboxKeys(*store).size(), 24);
    // The IMAP account's unread count comes from its conversations; senders were learned.
    EXPECT_EQ(store->accounts().at(1).unreadCount, 2);
    EXPECT_EQ(store->contacts(I).size(), 3);
}

TEST(MailStoreStartup, AListFetchedWhileTheCacheIsReadIsNotReplacedByTheOlderCopy)
{
    StoreHarness harness;
    harness.storeAccounts({sampleAccount(I, MailProvider::imap)});
    auto store = harness.start();
    ASSERT_NE(store->mailCache(), nullptr);
    pelmar::test::waitFor(store->mailCache()->savePage({sampleMessage(I, QStringLiteral("old"), 1)}, I,
                                                       MailboxKind::archive, true, QStringLiteral("old-token")));
    MailStoreTestPeer::loadedRemoteMailboxKeys(*store).remove(I + QStringLiteral("|archive"));

    auto filling = store->loadCachedMailbox(I, MailboxKind::archive);
    // A provider refresh finishes first.
    const QList<MailMessage> fresh{sampleMessage(I, QStringLiteral("fresh"), 2)};
    store->setMessages(fresh, I, MailboxKind::archive);
    MailStoreTestPeer::loadedRemoteMailboxKeys(*store).insert(I + QStringLiteral("|archive"));
    pelmar::test::waitFor(std::move(filling));
    EXPECT_EQ(store->messagesByMailboxKey().value(I + QStringLiteral("|archive")), fresh);
    EXPECT_FALSE(MailStoreTestPeer::mailboxPageTokens(*store).contains(I + QStringLiteral("|archive")));
}

TEST(MailStoreStartup, TheDemoAccountIsNeverReadFromTheCache)
{
    StoreHarness harness;
    auto store = harness.start();
    EXPECT_TRUE(MailStoreTestPeer::loadedRemoteMailboxKeys(*store).isEmpty());
}

} // namespace
} // namespace pelmar::test
