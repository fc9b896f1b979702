// Read, unread and star: local first in every copy and counter, then the provider, with
// the former state back for the messages the provider refuses.
#include "ReadingTestSupport.h"

namespace pelmar::test {
namespace {

// Selects the IMAP account's inbox, so the selection-based actions have a visible list to work on.
// Tests then fill that list, name the calls the provider shall refuse, and compare the local
// copies with the calls recorded.
class FlagsTest : public ReadingTest
{
protected:
    void SetUp() override
    {
        ReadingTest::SetUp();
        store->setSelectedAccountID(accountA);
        store->setSelectedMailbox(MailboxKind::inbox);
    }
};

TEST_F(FlagsTest, StarsAMixedSelectionAndPutsBackOnlyTheRefusedMessagesFormerFlag)
{
    QList<MailMessage> inbox = mails(accountA, 0, 3);
    // The selection is mixed: m0 and m2 are starred, m1 is not. One unstarred message is enough to
    // make the toggle star all of them.
    inbox[0].isStarred = true;
    inbox[2].isStarred = true;
    setInbox(accountA, inbox);
    store->setSelectedMessageIDs(keysOf(accountA, {"m0", "m1", "m2"}));
    // The "1" in the call stands for starring. Two of the three are refused, once for a message
    // that changes and once for one that already had the star.
    provider.failing = {"setStarred 1 m1", "setStarred 1 m2"};
    run(store->toggleStar(std::nullopt));
    // The provider is asked for each selected message, including the two that were starred
    // already.
    EXPECT_EQ(provider.calls.filter("setStarred").size(), 3);
    const QList<MailMessage> after = store->messagesByAccount().value(accountA);
    EXPECT_TRUE(after.at(0).isStarred);
    EXPECT_FALSE(after.at(1).isStarred); // refused: back to unstarred
    EXPECT_TRUE(after.at(2).isStarred);  // refused, but it was starred before
    // Two refusals, but one message: the later one, for m2, replaces that for m1.
    EXPECT_EQ(store->errorMessage(), "Refused: setStarred 1 m2 " + accountA + ".");

    // Everything starred now (m1 aside): toggling the two starred ones unstars them.
    provider.failing.clear();
    // m1 has to stay out of the selection; being unstarred it would make the selection mixed
    // again, and the toggle would star instead of unstar.
    store->setSelectedMessageIDs(keysOf(accountA, {"m0", "m2"}));
    run(store->toggleStar(std::nullopt));
    EXPECT_FALSE(store->messagesByAccount().value(accountA).at(0).isStarred);
    EXPECT_FALSE(store->messagesByAccount().value(accountA).at(2).isStarred);
}

TEST_F(FlagsTest, MarkingUnreadIsUndoneWhenRefusedAndSkipsMessagesAlreadyUnread)
{
    QList<MailMessage> inbox = mails(accountA, 0, 3);
    inbox[2].isUnread = true;
    setInbox(accountA, inbox);
    // m0 now exists twice, in the search results and in the inbox, and both copies must change
    // together.
    store->setSearchResults(QList<MailMessage>{inbox.at(0)});
    store->setSelectedMessageIDs(keysOf(accountA, {"m0", "m1", "m2"}));
    provider.failing = {"markAsUnread m1"};
    // The search results are the list shown: of the three ids only m0 is a row there.
    run(store->markSelectedAsUnread());
    EXPECT_TRUE(store->searchResults()->first().isUnread);
    EXPECT_TRUE(store->messagesByAccount().value(accountA).at(0).isUnread);
    store->setSearchResults(std::nullopt);
    // With the inbox shown again, m2 is skipped because it is unread already, while m1 is tried
    // and refused.
    store->setSelectedMessageIDs(keysOf(accountA, {"m1", "m2"}));
    run(store->markSelectedAsUnread());
    // Two calls in all: m0 from the search, m1 from the inbox, and none for m2.
    EXPECT_EQ(provider.calls.filter("markAsUnread"),
              (QStringList{"markAsUnread m0 " + accountA, "markAsUnread m1 " + accountA}));
    EXPECT_FALSE(store->messagesByAccount().value(accountA).at(1).isUnread);
    EXPECT_EQ(store->errorMessage(), "Refused: markAsUnread m1 " + accountA + ".");
    // IMAP accounts count unread inbox conversations.
    EXPECT_EQ(store->accountWithID(accountA)->unreadCount, 2);
}

TEST_F(FlagsTest, ARefusedReadMarkMakesTheMessageUnreadAgainAndDropsItsPendingRead)
{
    // Both messages share the thread "t", so marking the newer one read also covers the older, and
    // the provider can refuse just one of the two.
    QList<MailMessage> inbox = {mail(accountA, "new", 2, true, "t"), mail(accountA, "old", 1, true, "t")};
    setInbox(accountA, inbox);
    provider.failing = {"markAsRead old"};
    run(store->markAsRead(inbox.at(0)));
    const QList<MailMessage> after = store->messagesByAccount().value(accountA);
    EXPECT_FALSE(after.at(0).isUnread);
    EXPECT_TRUE(after.at(1).isUnread);
    // An accepted read stays pending, while the refused one must leave the set along with its
    // rollback. The keys join account and message id with a bar.
    EXPECT_TRUE(store->pendingReadMessageKeys().contains(accountA + "|new"));
    EXPECT_FALSE(store->pendingReadMessageKeys().contains(accountA + "|old"));
    EXPECT_EQ(store->errorMessage(), "Refused: markAsRead old " + accountA + ".");
    // The cache follows the final state.
    run(store->mailCache()->savePage(inbox, accountA, MailboxKind::inbox, true, std::nullopt));
    store->updateUnreadState(true, "new", accountA);
    EXPECT_TRUE(cached(accountA, "inbox").first().isUnread);
}

TEST_F(FlagsTest, GoogleCountersMoveByOneOnlyForInboxMessagesAndNeverBelowZero)
{
    const QString g = QStringLiteral("g@example.com");
    MailAccount google = sampleAccount(g);
    google.unreadCount = 1;
    store->setAccounts({google});
    // Label L starts at 0 unread to test the lower limit; K has no count at all, which is
    // different from zero.
    store->setLabelsByAccount({{g, {GmailLabel{"L", "Work", "user", std::nullopt, 0}, GmailLabel{"K", "Keep", "user", std::nullopt, std::nullopt}}}});
    MailMessage inInbox = mail(g, "i", 2, true);
    inInbox.labelIDs = {"INBOX", "L", "K"};
    MailMessage archived = mail(g, "a", 1, true);
    archived.labelIDs = {"L"};
    setInbox(g, {inInbox, archived});
    // Reading "i" takes the account from 1 to 0. L would fall to -1 but stays at 0, and K stays
    // without a count. Reading the archived "a" next must not touch the account's counter, since
    // that message is not in the inbox.
    EXPECT_TRUE(store->updateUnreadState(false, "i", g));
    EXPECT_TRUE(store->updateUnreadState(false, "a", g));
    EXPECT_EQ(store->accountWithID(g)->unreadCount, 0);
    EXPECT_EQ(store->labelsByAccount().value(g).at(0).messagesUnread, 0);
    EXPECT_FALSE(store->labelsByAccount().value(g).at(1).messagesUnread.has_value());
    EXPECT_FALSE(store->updateUnreadState(false, "a", g)); // already read everywhere
    // The way back: the account goes from 0 to 1 and L from 0 to 1, because "i" is in the inbox
    // and carries the label.
    store->updateUnreadState(true, "i", g);
    EXPECT_EQ(store->accountWithID(g)->unreadCount, 1);
    EXPECT_EQ(store->labelsByAccount().value(g).at(0).messagesUnread, 1);
}

TEST_F(FlagsTest, OpeningAConversationMarksEachMessageReadInOneChangeAndItsCounterOutlivesAQuickQuit)
{
    const QString g = QStringLiteral("g@example.com");
    MailAccount google = sampleAccount(g);
    google.unreadCount = 5;
    // Starts the store again with a Google account whose counter is already 5, so the saved value
    // can be checked at the end.
    start({google, sampleAccount(accountA, MailProvider::imap)});
    store->setSelectedAccountID(g);
    store->setSelectedMailbox(MailboxKind::inbox);
    store->setLabelsByAccount({{g, {GmailLabel{"L", "Work", "user", std::nullopt, 4}}}});
    QList<MailMessage> inbox;
    for (int i = 0; i < 3; ++i) {
        MailMessage m = mail(g, QStringLiteral("c%1").arg(i), 10 - i, true, "t");
        m.labelIDs = {"INBOX", "L"};
        inbox.append(m);
    }
    // A fourth unread message in another thread and without label L; it must keep its mark and
    // leave the counters alone.
    inbox.append(mail(g, "other", 1, true, "u"));
    setInbox(g, inbox);

    // Attached after the inbox is filled, so it counts only the changes caused by the mark.
    QSignalSpy listChanges(store.get(), &MailStore::messagesByAccountChanged);
    // The local step of opening a message; the provider is told afterwards.
    QList<QString> marked = store->optimisticallyMarkConversationAsRead(inbox.at(0));
    // Sorted because the test is about which ids were marked, not about their order.
    std::sort(marked.begin(), marked.end());
    EXPECT_EQ(marked, (QList<QString>{"c0", "c1", "c2"}));
    // One signal for three messages: the list is replaced once, not once per message, which spares
    // the views repeated updates.
    EXPECT_EQ(listChanges.count(), 1);
    const QList<MailMessage> after = store->messagesByAccount().value(g);
    EXPECT_EQ(QList<bool>({after.at(0).isUnread, after.at(1).isUnread, after.at(2).isUnread, after.at(3).isUnread}),
              QList<bool>({false, false, false, true}));
    // Every message of the conversation counts once.
    EXPECT_EQ(store->accountWithID(g)->unreadCount, 2);
    EXPECT_EQ(store->labelsByAccount().value(g).at(0).messagesUnread, 1);

    // The counter is saved even when Pelmar quits right after the mark.
    store.reset();
    const QList<MailAccount> stored =
        json::decode<QList<MailAccount>>(harness.defaults->data(QStringLiteral("mailAccounts.v1")).value_or(QByteArray()));
    // Missing data is decoded from an empty byte array, so this check has to come before first()
    // is called on the list.
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_EQ(stored.first().unreadCount, 2);
}

} // namespace
} // namespace pelmar::test
