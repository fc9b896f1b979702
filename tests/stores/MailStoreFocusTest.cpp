// Selection and focus: choosing accounts, the unified inbox, mailboxes, labels and
// identities, and the optimistic read of a focused conversation with its rollback.
#include "ReadingTestSupport.h"

#include "models/MailConversation.h"

#include <QTest>

namespace pelmar::test {
namespace {

// The inbox is newest first: t2 and t1 are the unread conversation "t", and r is a single read
// message. The thread is kept as a member so a test can put the same starting state back or serve
// it from the provider.
class FocusTest : public ReadingTest
{
protected:
    void SetUp() override
    {
        ReadingTest::SetUp();
        thread = {mail(accountA, "t2", 5, true, "t"), mail(accountA, "t1", 4, true, "t"), mail(accountA, "r", 3)};
        setInbox(accountA, thread);
        store->setSelectedAccountID(accountA);
    }
    QList<MailMessage> thread;
};

TEST_F(FocusTest, FocusingMarksTheConversationReadAndARefusalPutsThatMessageBack)
{
    // Focusing t2 asks for both messages of its conversation. Only t1 is refused, so t2 stays read
    // and pending while t1 becomes unread again.
    provider.failing = {"markAsRead t1"};
    store->focusMessage(MessageKey{accountA, QStringLiteral("t2")});
    const QList<MailMessage> inbox = store->messagesByAccount().value(accountA);
    EXPECT_FALSE(inbox.at(0).isUnread);
    EXPECT_TRUE(inbox.at(1).isUnread);
    EXPECT_EQ(provider.calls.filter("markAsRead").size(), 2);
    EXPECT_EQ(store->errorMessage(), "Refused: markAsRead t1 " + accountA + ".");
    EXPECT_EQ(store->pendingReadMessageKeys(), QSet<QString>{accountA + "|t2"});

    // Focusing it again, or a read message, asks nothing more.
    store->focusMessage(MessageKey{accountA, QStringLiteral("t2")});
    store->focusMessage(MessageKey{accountA, QStringLiteral("r")});
    EXPECT_EQ(provider.calls.filter("markAsRead").size(), 2);
}

// Opening marks a message read at once and tells the provider afterwards. When the user
// marks it unread before the provider has answered, the late answer leaves their mark.
TEST_F(FocusTest, MarkingUnreadWhileTheReadIsConfirmedKeepsTheUsersMark)
{
    setInbox(accountA, {mail(accountA, "u", 5, true), mail(accountA, "v", 4, true)});
    // The provider now keeps its answers to read marks until release(), which opens the gap
    // between the local change and its confirmation. The call to mark unread is not held and can
    // overtake it.
    provider.held = {"markAsRead"};
    store->focusMessage(MessageKey{accountA, QStringLiteral("u")});
    // Waits until the request is really under way; only then is the user's mark made during the
    // confirmation and not before it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider.heldCount() == 1; }, 20000));
    EXPECT_FALSE(store->messagesByAccount().value(accountA).at(0).isUnread);

    pelmar::test::waitFor(store->markAsUnread(store->messagesByAccount().value(accountA).at(0)));
    EXPECT_TRUE(store->messagesByAccount().value(accountA).at(0).isUnread);
    provider.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider.heldCount() == 0; }, 20000));
    // The held count only says that the answer was let go. The pause gives the store time to
    // handle it, so a late change back to read would be seen.
    QTest::qWait(50);
    EXPECT_TRUE(store->messagesByAccount().value(accountA).at(0).isUnread);
    // One call of each kind: the late answer neither repeats the read nor sends the unread mark
    // again.
    EXPECT_EQ(provider.calls.filter("markAsRead").size(), 1);
    EXPECT_EQ(provider.calls.filter("markAsUnread").size(), 1);

    // Without the user's mark the answer settles the read as before.
    store->focusMessage(MessageKey{accountA, QStringLiteral("v")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider.heldCount() == 1; }, 20000));
    provider.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider.heldCount() == 0; }, 20000));
    EXPECT_FALSE(store->messagesByAccount().value(accountA).at(1).isUnread);
    EXPECT_TRUE(store->messagesByAccount().value(accountA).at(0).isUnread);
}

TEST_F(FocusTest, NothingIsMarkedReadInLocalMailboxesOrAtTheProviderForDemoMail)
{
    // A snoozed message lives in its own list, so focusing it there must leave its unread mark in
    // place.
    SnoozedMessageRecord record;
    record.message = mail(accountA, "s", 1, true);
    store->setSnoozedMessages({record});
    store->setSelectedMailbox(MailboxKind::snoozed);
    store->focusMessage(MessageKey{accountA, QStringLiteral("s")});
    EXPECT_TRUE(store->snoozedMessages().first().message.isUnread);

    // Demo mail in the inbox is marked read locally as usual, but the provider is not told.
    MailAccount demo = sampleAccount("demo");
    demo.isDemo = true;
    store->setAccounts(store->accounts() + QList<MailAccount>{demo});
    setInbox("demo", {mail("demo", "d", 1, true)});
    store->setSelectedMailbox(MailboxKind::inbox);
    store->setSelectedAccountID(QStringLiteral("demo"));
    store->focusMessage(MessageKey{QStringLiteral("demo"), QStringLiteral("d")});
    EXPECT_FALSE(store->messagesByAccount().value("demo").first().isUnread);
    // Covers both halves of the test, as the recorded calls were not cleared in between.
    EXPECT_TRUE(provider.calls.isEmpty());
}

TEST_F(FocusTest, SelectingAnAccountFocusesItsFirstMessageAndLoadsItsInboxAndLabelsOnce)
{
    provider.pages.insert("inbox|", MailPage{thread, std::nullopt});
    store->selectAccount(accountA);
    EXPECT_EQ(idOf(store->selectedMessageID()), QStringLiteral("t2"));
    EXPECT_EQ(idsOf(store->selectedMessageIDs()), QSet<QString>{"t2"});
    // Labels and inbox arrive separately. Both have to be there before the account is selected
    // again, or the second selection would meet unfinished requests instead of fresh data.
    ASSERT_TRUE(waitUntil(store.get(), &MailStore::labelsByAccountChanged,
                          [&] { return store->labelsByAccount().contains(accountA); }));
    ASSERT_TRUE(waitUntil(store.get(), &MailStore::loadingMailboxKeysChanged,
                          [&] { return store->mailboxRefreshDates().contains(accountA + "|inbox"); }));
    store->selectAccount(accountA); // fresh and labelled: nothing fetched again
    EXPECT_EQ(provider.count("labels"), 1);
    EXPECT_EQ(provider.count("mailboxPage"), 1);

    // Choosing no account also drops the focused message and leaves the inbox as the mailbox.
    store->selectAccount(std::nullopt);
    EXPECT_FALSE(idOf(store->selectedMessageID()).has_value());
    EXPECT_EQ(store->selectedMailbox(), MailboxKind::inbox);
}

TEST_F(FocusTest, MultiSelectionMovesTheFocusOnlyWhenTheFocusedRowLeavesIt)
{
    store->previewMessage(MessageKey{accountA, QStringLiteral("r")});
    store->updateMessageSelection(keysOf(accountA, {"r", "t2"}));
    EXPECT_EQ(idOf(store->selectedMessageID()), QStringLiteral("t2"));
    store->updateMessageSelection(keysOf(accountA, {"t2"}));
    EXPECT_EQ(idOf(store->selectedMessageID()), QStringLiteral("t2"));
    // An empty selection leaves nothing to focus, so the focused message is cleared as well.
    store->updateMessageSelection({});
    EXPECT_FALSE(idOf(store->selectedMessageID()).has_value());
}

TEST_F(FocusTest, UserLabelsOpenFromTheCacheThenTheProviderAndSystemLabelsDoNot)
{
    // The cached page holds c10 and c11 and a next-page token, while the provider's page holds p0
    // to p2 and none. The different prefixes tell where a row came from.
    run(store->mailCache()->savePage(mails(accountA, 10, 2, "c"), accountA, QStringLiteral("label:L"), true,
                                     QStringLiteral("tok")));
    provider.pages.insert("label:L|", MailPage{mails(accountA, 0, 3, "p"), std::nullopt});
    // The label's type decides: a "system" label is ignored and no label gets selected.
    store->selectUserLabel(GmailLabel{"INBOX", "Inbox", "system", std::nullopt, std::nullopt});
    EXPECT_FALSE(store->selectedUserLabelID().has_value());

    store->selectUserLabel(GmailLabel{"L", "Work", "user", std::nullopt, std::nullopt});
    EXPECT_EQ(store->selectedMailbox(), MailboxKind::allMail);
    // The first cached row takes the focus, which shows that the cache was displayed without
    // waiting for the provider.
    ASSERT_TRUE(waitUntil(store.get(), &MailStore::selectedMessageIDChanged,
                          [&] { return idOf(store->selectedMessageID()) == QStringLiteral("c10"); }));
    ASSERT_TRUE(waitUntil(store.get(), &MailStore::loadingMailboxKeysChanged,
                          [&] { return idsOf(store->messagesByMailboxKey().value(accountA + "|label:L")).contains("p0"); }));
    // The provider's rows must come first; only the first three ids are compared, so nothing is
    // said about rows after them.
    EXPECT_EQ(idsOf(store->messagesByMailboxKey().value(accountA + "|label:L")).mid(0, 3), (QStringList{"p0", "p1", "p2"}));
    // The provider's page has no next token, and that replaces the one saved with the cached page.
    EXPECT_FALSE(store->canLoadMoreSelectedMailbox());
    EXPECT_EQ(idOf(store->selectedMessageID()), QStringLiteral("c10")); // no new focus after the refresh
}

// Opening a conversation marks its messages read one at a time and a refusal puts one
// back; after each step the list's rows are those made afresh from the mailboxes, in one
// account and in all inboxes.
TEST_F(FocusTest, ListRowsFollowEachReadMarkAndItsRollbackAsRowsMadeAfresh)
{
    // A second account with an unread conversation of its own, so the combined inbox has rows that
    // must not change when the first account's mail is opened.
    setInbox(accountB, {mail(accountB, "b2", 7, true, "u"), mail(accountB, "b1", 6, true, "u"), mail(accountB, "c", 2)});
    // Works out the expected rows from the mailbox contents each time, in account order for all
    // inboxes. The store's own list has to equal this after each step, so a row it failed to
    // update shows as a difference.
    const auto afresh = [&] {
        QList<MailMessage> source;
        if (store->isUnifiedInboxSelected()) {
            for (const MailAccount &account : store->accounts())
                source += store->messages(account.id, MailboxKind::inbox);
        } else {
            source = store->messages(*store->selectedAccountID(), MailboxKind::inbox);
        }
        return MailConversation::conversationRows(source);
    };
    // Reduces the rows to the ids of the unread ones. A conversation has one row under its newest
    // message, so "t2" stands for t2 and t1 together.
    const auto unreadRows = [](const QList<MailMessage> &rows) {
        QStringList ids;
        for (const MailMessage &row : rows)
            if (row.isUnread)
                ids.append(row.id);
        return ids;
    };

    for (const bool unified : {false, true}) {
        SCOPED_TRACE(unified ? "all inboxes" : "one account");
        // Undoes the previous round: no message has the focus and t2 and t1 are unread again, so
        // both rounds start alike.
        store->focusMessage(std::nullopt);
        setInbox(accountA, thread);
        if (unified)
            store->selectUnifiedInbox();
        else
            store->setSelectedAccountID(accountA);
        ASSERT_EQ(unreadRows(store->selectedMessages()), unreadRows(afresh()));
        EXPECT_TRUE(unreadRows(store->selectedMessages()).contains(QStringLiteral("t2")));

        provider.failing = {"markAsRead t1"};
        store->focusMessage(MessageKey{accountA, QStringLiteral("t2")});
        // The refused message keeps its conversation unread.
        ASSERT_TRUE(QTest::qWaitFor([&] { return provider.calls.filter("markAsRead t1").size() >= 1; }, 20000));
        // The loop above ends once the call is recorded; the short pause leaves room for the
        // refusal to be undone in the list.
        QTest::qWait(20);
        EXPECT_EQ(store->selectedMessages(), afresh());
        // t2 itself was read, but the refused t1 belongs to the same row and keeps it unread.
        EXPECT_TRUE(unreadRows(store->selectedMessages()).contains(QStringLiteral("t2")));

        provider.failing.clear();
        // The focus has to leave the conversation first, since focusing t2 again while it is
        // focused asks for nothing. With the refusal lifted, the second visit also reads t1 and
        // the row turns read.
        store->focusMessage(MessageKey{accountA, QStringLiteral("r")});
        store->focusMessage(MessageKey{accountA, QStringLiteral("t2")});
        EXPECT_EQ(store->selectedMessages(), afresh());
        EXPECT_FALSE(unreadRows(store->selectedMessages()).contains(QStringLiteral("t2")));
        // Without this the next round's wait for "markAsRead t1" would be met at once by a call
        // from this round.
        provider.calls.clear();
    }
    // The other account's conversation was never opened.
    EXPECT_TRUE(unreadRows(store->selectedMessages()).contains(QStringLiteral("b2")));
}

} // namespace
} // namespace pelmar::test
