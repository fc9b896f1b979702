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

TEST(MailStoreStartup, AnAccountRemovedWhileTheCacheIsReadGetsNoListBack)
{
    StoreHarness harness;
    harness.storeAccounts({sampleAccount(G), sampleAccount(I, MailProvider::imap)});
    auto store = harness.start();
    ASSERT_NE(store->mailCache(), nullptr);
    pelmar::test::waitFor(store->mailCache()->savePage({sampleMessage(I, QStringLiteral("old"), 1)}, I,
                                                       MailboxKind::archive, true, QStringLiteral("old-token")));
    MailStoreTestPeer::loadedRemoteMailboxKeys(*store).remove(I + QStringLiteral("|archive"));

    auto filling = store->loadCachedMailbox(I, MailboxKind::archive);
    store->setAccounts({store->accounts().at(0)});
    pelmar::test::waitFor(std::move(filling));
    EXPECT_FALSE(store->messagesByMailboxKey().contains(I + QStringLiteral("|archive")));
    EXPECT_FALSE(MailStoreTestPeer::mailboxPageTokens(*store).contains(I + QStringLiteral("|archive")));
}

TEST(MailStoreStartup, TheDemoAccountIsNeverReadFromTheCache)
{
    StoreHarness harness;
    auto store = harness.start();
    EXPECT_TRUE(MailStoreTestPeer::loadedRemoteMailboxKeys(*store).isEmpty());
}

// The window holds the start-up after the cached lists until it has painted them: the
// lists are published, the Keychain is not read and start-up does not end until it lets go.
TEST(MailStoreStartup, AHeldStartStopsAfterTheCachedListsUntilReleased)
{
    StoreHarness harness;
    harness.storeAccounts({sampleAccount(I, MailProvider::imap)});
    {
        MailCacheStore cache(harness.cachePath());
        pelmar::test::waitFor(cache.open());
        pelmar::test::waitFor(cache.savePage({sampleMessage(I, QStringLiteral("i1"), 10),
                                              sampleMessage(I, QStringLiteral("i2"), 9)},
                                             I, MailboxKind::inbox, true, std::nullopt));
    }
    MailStore store(*harness.defaults, true, MailStore::ReadStateWriter(), harness.services());
    EXPECT_FALSE(store.hasLoadedCachedLists());
    store.holdStartupAfterCachedLists();
    QSignalSpy listsLoaded(&store, &MailStore::cachedListsLoaded);
    QSignalSpy finished(&store, &MailStore::startupFinished);
    ASSERT_TRUE(listsLoaded.wait(20000));
    EXPECT_TRUE(store.hasLoadedCachedLists());
    EXPECT_EQ(store.messagesByAccount().value(I).size(), 2);
    // Unheld, the rest (a file read, then the Keychain) would be done well within this.
    EXPECT_FALSE(finished.wait(300));
    EXPECT_TRUE(harness.secrets.calls().empty());

    store.holdStartupAfterCachedLists(); // too late to hold again
    store.releaseStartup();
    store.releaseStartup();
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(harness.secrets.calls().empty()); // the OpenAI key
}

// A long cached list shows its newest rows in the first frame and comes whole right after
// it; the count, contacts and next page saved meanwhile are never those of the head alone.
TEST(MailStoreStartup, ALongCachedListShowsItsNewestRowsFirstAndTheWholeListAfterTheFrame)
{
    StoreHarness harness;
    harness.storeAccounts({sampleAccount(I, MailProvider::imap)});
    QList<MailMessage> inbox;
    for (int i = 0; i < 130; ++i)
        inbox.append(sampleMessage(I, QStringLiteral("m%1").arg(i), 1000 - i, QString(), i % 2 == 0));
    {
        MailCacheStore cache(harness.cachePath());
        pelmar::test::waitFor(cache.open());
        pelmar::test::waitFor(cache.savePage(inbox, I, MailboxKind::inbox, true, QStringLiteral("next-page")));
    }
    MailStore store(*harness.defaults, true, MailStore::ReadStateWriter(), harness.services());
    store.holdStartupAfterCachedLists();
    QSignalSpy listsLoaded(&store, &MailStore::cachedListsLoaded);
    QSignalSpy finished(&store, &MailStore::startupFinished);
    ASSERT_TRUE(listsLoaded.wait(20000));
    EXPECT_EQ(store.messagesByAccount().value(I), listed(inbox.first(100)));
    EXPECT_EQ(store.accounts().at(0).unreadCount, 0);
    EXPECT_TRUE(store.contacts(I).isEmpty());
    EXPECT_FALSE(MailStoreTestPeer::mailboxPageTokens(store).contains(I + QStringLiteral("|inbox")));
    EXPECT_FALSE(MailStoreTestPeer::loadedRemoteMailboxKeys(store).contains(I + QStringLiteral("|inbox")));

    store.releaseStartup();
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(store.messagesByAccount().value(I), listed(inbox));
    EXPECT_EQ(store.accounts().at(0).unreadCount, 65);
    EXPECT_EQ(store.contacts(I).size(), 130);
    EXPECT_EQ(MailStoreTestPeer::mailboxPageTokens(store).value(I + QStringLiteral("|inbox")), QStringLiteral("next-page"));
    // What was saved is the whole list's count.
    MailStore second(*harness.defaults, true, MailStore::ReadStateWriter(), harness.services());
    EXPECT_EQ(second.accounts().at(0).unreadCount, 65);
    StoreHarness::waitForStartup(second);
}

// A change the user makes to the first frame's rows (here the newest message archived)
// is not undone by the whole list read after the frame.
TEST(MailStoreStartup, AChangeToTheFirstRowsOutlivesTheWholeListRead)
{
    StoreHarness harness;
    harness.storeAccounts({sampleAccount(I, MailProvider::imap)});
    QList<MailMessage> inbox;
    for (int i = 0; i < 130; ++i)
        inbox.append(sampleMessage(I, QStringLiteral("m%1").arg(i), 1000 - i));
    {
        MailCacheStore cache(harness.cachePath());
        pelmar::test::waitFor(cache.open());
        pelmar::test::waitFor(cache.savePage(inbox, I, MailboxKind::inbox, true, std::nullopt));
    }
    MailStore store(*harness.defaults, true, MailStore::ReadStateWriter(), harness.services());
    store.holdStartupAfterCachedLists();
    QSignalSpy listsLoaded(&store, &MailStore::cachedListsLoaded);
    QSignalSpy finished(&store, &MailStore::startupFinished);
    ASSERT_TRUE(listsLoaded.wait(20000));
    const QList<MailMessage> changed = inbox.mid(1, 99);
    store.setMessages(changed, I, MailboxKind::inbox);

    store.releaseStartup();
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(store.messagesByAccount().value(I), changed);
}

TEST(MailStoreStartup, AStartReleasedBeforeTheCachedListsGoesStraightOn)
{
    StoreHarness harness;
    harness.storeAccounts({sampleAccount(I, MailProvider::imap)});
    MailStore store(*harness.defaults, true, MailStore::ReadStateWriter(), harness.services());
    store.holdStartupAfterCachedLists();
    store.releaseStartup();
    StoreHarness::waitForStartup(store);
    EXPECT_TRUE(store.hasLoadedCachedLists());
    EXPECT_TRUE(store.isStartupFinished());
}

} // namespace
} // namespace pelmar::test
