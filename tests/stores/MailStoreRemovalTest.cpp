// Local removal: the message leaves its list, its cached row, the search results and the
// reader, matched by account and id, and the focus moves to the one that took its place.
#include "ReadingTestSupport.h"

namespace pelmar::test {
namespace {

class RemovalTest : public ReadingTest
{
protected:
    void SetUp() override
    {
        ReadingTest::SetUp();
        inbox = mails(accountA, 0, 4);
        run(store->mailCache()->savePage(inbox, accountA, MailboxKind::inbox, true, std::nullopt));
        setInbox(accountA, inbox);
        store->setSelectedAccountID(accountA);
        store->setSelectedMailbox(MailboxKind::inbox);
    }
    QList<MailMessage> inbox;
};

struct FocusCase
{
    const char *name;
    QStringList removed;
    QSet<QString> selectedBefore;
    QStringList remaining;
    std::optional<QString> focus;
    QSet<QString> selectedAfter;
};

TEST_F(RemovalTest, FocusMovesToTheMessageThatTookThePlace)
{
    const QList<FocusCase> cases = {
        {"middle, not focused", {"m1"}, {"m3"}, {"m0", "m2", "m3"}, "m2", {"m3"}},
        {"last", {"m3"}, {"m3"}, {"m0", "m1", "m2"}, "m2", {"m2"}},
        {"three selected in turn", {"m0", "m1", "m2"}, {"m0", "m1", "m2"}, {"m3"}, "m3", {"m3"}},
        {"every one", {"m0", "m1", "m2", "m3"}, {"m0"}, {}, std::nullopt, {}},
    };
    for (const FocusCase &c : cases) {
        SCOPED_TRACE(c.name);
        setInbox(accountA, inbox);
        store->setSelectedMessageIDs(keysOf(accountA, c.selectedBefore));
        for (const QString &id : c.removed) {
            const MailMessage message = inbox.at(id.mid(1).toInt());
            store->removeLocally(message, accountA, MailboxKind::inbox);
        }
        EXPECT_EQ(idsOf(store->messagesByAccount().value(accountA)), c.remaining);
        EXPECT_EQ(idOf(store->selectedMessageID()), c.focus);
        EXPECT_EQ(idsOf(store->selectedMessageIDs()), c.selectedAfter);
    }
}

TEST_F(RemovalTest, ARowWithChangedFlagsIsStillRemovedEverywhereAndOtherAccountsStay)
{
    MailMessage row = inbox.at(1);
    row.isUnread = true; // a conversation row's flag, not the stored copy's
    store->setSearchResults(QList<MailMessage>{row, mail(accountB, "m1", 3)});
    store->setConversationMessages({inbox.at(1)});
    store->removeLocally(row, accountA, MailboxKind::inbox);
    EXPECT_EQ(idsOf(store->messagesByAccount().value(accountA)), (QStringList{"m0", "m2", "m3"}));
    ASSERT_TRUE(store->searchResults());
    ASSERT_EQ(store->searchResults()->size(), 1);
    EXPECT_EQ(store->searchResults()->first().accountID, accountB);
    // The cached row goes in a task of its own, queued on the cache's thread before this read.
    EXPECT_EQ(idsOf(cached(accountA, "inbox")), (QStringList{"m0", "m2", "m3"}));
}

TEST_F(RemovalTest, AMessageNoLongerListedChangesNothing)
{
    store->setSelectedMessageID(MessageKey{accountA, QStringLiteral("m0")});
    const quint64 revision = store->messageListRevision();
    store->removeLocally(mail(accountA, "gone", 1), accountA, MailboxKind::inbox);
    EXPECT_EQ(store->messageListRevision(), revision);
    EXPECT_EQ(idOf(store->selectedMessageID()), QStringLiteral("m0"));
}

} // namespace
} // namespace pelmar::test
