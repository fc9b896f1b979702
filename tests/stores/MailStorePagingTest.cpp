// Older pages of the selected mailbox or label: the token from memory or the cache, one
// provider call at a time per mailbox, the merge, the cache's 500 and errors.
#include "ReadingTestSupport.h"

namespace pelmar::test {
namespace {

class PagingTest : public ReadingTest
{
protected:
    void SetUp() override
    {
        ReadingTest::SetUp();
        store->setSelectedAccountID(accountA);
        store->setSelectedMailbox(MailboxKind::archive);
    }

    void holdToken(const QString &key, const QString &token)
    {
        MailStoreTestPeer::mailboxHasMore(*store).insert(key, true);
        MailStoreTestPeer::mailboxPageTokens(*store).insert(key, token);
    }
};

TEST_F(PagingTest, APageJoinsTheListNewestFirstWithThePagesCopyWinning)
{
    // The cached archive has its first page and the token to go on from.
    provider.pages.insert("archive|", MailPage{mails(accountA, 0, 50), QStringLiteral("p2")});
    run(store->refreshMailbox(accountA, MailboxKind::archive, true));
    QList<MailMessage> older = mails(accountA, 49, 50); // repeats m49
    older[0].isStarred = true;
    provider.pages.insert("archive|p2", MailPage{older, std::nullopt});

    provider.held = {"mailboxPage " + accountA + " archive p2"};
    auto paging = store->loadMoreSelectedMailbox();
    // A cache job queued behind the token lookup: once it answers, the page request is out.
    pelmar::test::waitFor(store->mailCache()->pragmaValue(QStringLiteral("journal_mode")));
    ASSERT_EQ(provider.heldCount(), 1u);
    EXPECT_TRUE(store->isLoadingMore());
    run(store->loadMoreSelectedMailbox()); // returns at once
    provider.release();
    run(std::move(paging));

    const QList<MailMessage> list = store->messagesByMailboxKey().value(accountA + "|archive");
    ASSERT_EQ(list.size(), 99);
    EXPECT_EQ(list.first().id, "m0");
    EXPECT_EQ(list.last().id, "m98");
    EXPECT_TRUE(list.at(49).isStarred);
    EXPECT_EQ(provider.count("mailboxPage " + accountA + " archive p2"), 1);
    EXPECT_FALSE(store->isLoadingMore());
    EXPECT_FALSE(store->canLoadMoreSelectedMailbox());
    EXPECT_FALSE(MailStoreTestPeer::mailboxPageTokens(*store).contains(accountA + "|archive"));
}

TEST_F(PagingTest, FailureShowsTheSentenceAndLeavesTheSamePageToAskForAgain)
{
    holdToken(accountA + "|archive", "p2");
    provider.failing = {"mailboxPage"};
    run(store->loadMoreSelectedMailbox());
    EXPECT_EQ(store->errorMessage(), "Could not load more mail: Refused: mailboxPage " + accountA + " archive p2.");
    EXPECT_TRUE(store->canLoadMoreSelectedMailbox());
    provider.failing.clear();
    run(store->loadMoreSelectedMailbox());
    EXPECT_EQ(provider.count("mailboxPage " + accountA + " archive p2"), 2);
}

TEST_F(PagingTest, NothingToPageWhereThereIsNoTokenOrTheSelectionCannotPage)
{
    MailStoreTestPeer::mailboxHasMore(*store).insert(accountA + "|archive", true);
    run(store->loadMoreSelectedMailbox()); // no token in memory or in the cache
    EXPECT_FALSE(MailStoreTestPeer::mailboxHasMore(*store).value(accountA + "|archive"));

    holdToken(accountA + "|inbox", "p2");
    store->setSelectedMailbox(MailboxKind::inbox);
    store->setIsUnifiedInboxSelected(true);
    run(store->loadMoreSelectedMailbox());
    store->setIsUnifiedInboxSelected(false);
    store->setSearchResults(QList<MailMessage>());
    run(store->loadMoreSelectedMailbox());
    EXPECT_TRUE(provider.calls.isEmpty());
}

TEST_F(PagingTest, ALabelPageIsStoredUnderTheLabelsKey)
{
    store->setSelectedMailbox(MailboxKind::allMail);
    store->setSelectedUserLabelID(QStringLiteral("L"));
    holdToken(accountA + "|label:L", "p2");
    provider.pages.insert("label:L|p2", MailPage{mails(accountA, 0, 3), QStringLiteral("p3")});
    run(store->loadMoreSelectedMailbox());
    EXPECT_EQ(provider.calls, QStringList{"labelPage " + accountA + " L p2"});
    EXPECT_EQ(store->messagesByMailboxKey().value(accountA + "|label:L").size(), 3);
    EXPECT_EQ(MailStoreTestPeer::mailboxPageTokens(*store).value(accountA + "|label:L"), "p3");
    EXPECT_EQ(idsOf(cached(accountA, "label:L")), (QStringList{"m0", "m1", "m2"}));
}

} // namespace
} // namespace pelmar::test
