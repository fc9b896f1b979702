// Tests of spam reports with their undo step, restoring from Trash and Spam, permanent
// deletion, and putting messages back at their former place.
#include "ScriptedWriteProvider.h"
#include "StoreTestSupport.h"

#include <QUndoStack>

using namespace pelmar;
using namespace pelmar::test;

namespace {

// Runs the store's spam, Trash and deletion actions against a scripted provider, and checks the
// inbox order, the provider's log and the undo stack after each. A report takes messages out of
// the inbox and pushes a step on the stack; undoing it calls the provider again and puts the
// messages back. The four inbox messages from the fixture serve as the known order that removals
// and returns are measured against. The last test calls restoreLocally directly, without the
// provider.
const QString I = QStringLiteral("imap:i@example.com");

class SpamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MailStoreServices s = harness.services();
        s.imap = &provider;
        store = harness.start(false, s);
        store->setAccounts({sampleAccount(I, MailProvider::imap)});
        // The size grows with each append, so every message is one second older than the one
        // before: m0 at 7.9e8, m1 at 7.9e8 - 1, down to m3 at 7.9e8 - 3. The list is thus newest
        // first.
        for (const char *id : {"m0", "m1", "m2", "m3"})
            inbox.append(sampleMessage(I, QString::fromLatin1(id), 7.9e8 - inbox.size()));
        store->setMessagesByAccount({{I, inbox}});
    }

    void select(const QStringList &ids, MailboxKind mailbox = MailboxKind::inbox)
    {
        store->setSelectedAccountID(I);
        store->setSelectedMailbox(mailbox);
        store->setSelectedMessageID(MessageKey{I, ids.first()});
        store->setSelectedMessageIDs(keysOf(I, QSet<QString>(ids.cbegin(), ids.cend())));
    }
    QStringList inboxIDs() const
    {
        QStringList ids;
        for (const MailMessage &m : store->messagesByAccount().value(I))
            ids.append(m.id);
        return ids;
    }
    // Undo runs in a task of its own; it has ended once the last message is back.
    void undoAndWait(QUndoStack &stack, const QString &lastID)
    {
        // The spy must exist before the undo starts, or an early selection change would be missed.
        // The loop looks at the selection first and so also ends if the undo is already done.
        // lastID has to be the message restored last, because the selection moves to it; each wait
        // allows 20 seconds for one more change.
        QSignalSpy selected(store.get(), &MailStore::selectedMessageIDChanged);
        stack.undo();
        while (idOf(store->selectedMessageID()) != lastID)
            ASSERT_TRUE(selected.wait(20000));
    }

    StoreHarness harness;
    ScriptedWriteProvider provider;
    std::unique_ptr<MailStore> store;
    QList<MailMessage> inbox;
};

TEST_F(SpamTest, OneReportIsOneUndoStepThatPutsEachMessageBackWhereItWas)
{
    QUndoStack stack;
    // Two messages that are not neighbours, at places 1 and 3, show that each returns to its own
    // place; putting both back at one index would give another order.
    select({QStringLiteral("m1"), QStringLiteral("m3")});
    pelmar::test::waitFor(store->reportSelectedAsSpam(&stack));
    EXPECT_EQ(inboxIDs(), (QStringList{QStringLiteral("m0"), QStringLiteral("m2")}));
    ASSERT_EQ(stack.count(), 1);
    EXPECT_EQ(stack.undoText(), QStringLiteral("Report Messages as Spam"));
    EXPECT_FALSE(store->isLoading());

    undoAndWait(stack, QStringLiteral("m3"));
    EXPECT_EQ(inboxIDs(), (QStringList{QStringLiteral("m0"), QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3")}));
    EXPECT_EQ(provider.count(QStringLiteral("restoreFromSpam")), 2);
    EXPECT_EQ(store->selectedMailbox(), MailboxKind::inbox);
    EXPECT_EQ(idsOf(store->selectedMessageIDs()), QSet<QString>{QStringLiteral("m3")});
    // Undoing leaves no redo step, so a report cannot be repeated from the stack.
    EXPECT_FALSE(stack.canRedo());
}

TEST_F(SpamTest, ARefusedReportKeepsTheMessageAndStillRegistersTheStep)
{
    QUndoStack stack;
    provider.failing.insert(QStringLiteral("reportSpam m1"));
    select({QStringLiteral("m1")});
    pelmar::test::waitFor(store->reportSelectedAsSpam(&stack));
    EXPECT_EQ(store->errorMessage(), QStringLiteral("The server refused reportSpam m1."));
    EXPECT_EQ(inboxIDs().size(), 4);
    // The wording follows the number of messages really reported: none here gives the plural text,
    // as two did above, while the single success below gives "Report Spam".
    EXPECT_EQ(stack.undoText(), QStringLiteral("Report Messages as Spam"));

    provider.failing.clear();
    select({QStringLiteral("m2")});
    pelmar::test::waitFor(store->reportSelectedAsSpam(&stack));
    EXPECT_EQ(stack.undoText(), QStringLiteral("Report Spam"));
}

TEST_F(SpamTest, UndoAfterTheAccountWasRemovedBringsNothingBack)
{
    QUndoStack stack;
    select({QStringLiteral("m1")});
    pelmar::test::waitFor(store->reportSelectedAsSpam(&stack));
    pelmar::test::waitFor(store->removeSelectedAccount());
    ASSERT_TRUE(store->accounts().isEmpty());
    // Empties the log of the report made above, so that any entry found after the undo comes from
    // the undo itself.
    provider.calls.clear();
    stack.undo();
    // The undo task has nothing to await: it ends at once.
    EXPECT_TRUE(provider.calls.isEmpty());
    EXPECT_TRUE(store->messagesByAccount().isEmpty());
}

TEST_F(SpamTest, RestoreAndDeleteActOnlyInTheirMailbox)
{
    const MailMessage t1 = sampleMessage(I, QStringLiteral("t1"), 7.9e8);
    store->setMessages({t1}, I, MailboxKind::trash);
    select({QStringLiteral("t1")}, MailboxKind::trash);
    // t1 stays selected while the mailbox changes to the inbox, so the three actions below have a
    // selection and are held back by the mailbox alone.
    store->setSelectedMailbox(MailboxKind::inbox);
    pelmar::test::waitFor(store->restoreSelectedFromTrash());
    pelmar::test::waitFor(store->permanentlyDeleteSelected());
    pelmar::test::waitFor(store->restoreSelectedFromSpam());
    EXPECT_TRUE(provider.calls.isEmpty());

    store->setSelectedMailbox(MailboxKind::trash);
    pelmar::test::waitFor(store->restoreSelectedFromTrash());
    EXPECT_EQ(provider.calls.first(), QStringLiteral("restoreFromTrash t1 ") + I);
    EXPECT_TRUE(store->messages(I, MailboxKind::trash).isEmpty());
    // The inbox is refreshed afterwards, without reporting errors.
    EXPECT_EQ(provider.count(QStringLiteral("mailboxPage inbox")), 1);

    // The restore took t1 out of the Trash list, so it is put back and selected again for the
    // deletion.
    store->setMessages({t1}, I, MailboxKind::trash);
    select({QStringLiteral("t1")}, MailboxKind::trash);
    provider.failing.insert(QStringLiteral("permanentlyDelete t1"));
    pelmar::test::waitFor(store->permanentlyDeleteSelected());
    // A refused deletion must leave the message in the list, since it still exists at the
    // provider.
    EXPECT_EQ(store->messages(I, MailboxKind::trash).size(), 1);
    EXPECT_EQ(store->errorMessage(), QStringLiteral("The server refused permanentlyDelete t1."));
}

TEST_F(SpamTest, RestoringLocallyClampsTheIndexAndLeavesAPresentMessageAlone)
{
    const MailMessage back = sampleMessage(I, QStringLiteral("back"), 7.9e8);
    // The inbox has four messages, so index 99 is cut to 4 and the message lands at the end.
    store->restoreLocally(back, I, MailboxKind::inbox, 99);
    EXPECT_EQ(inboxIDs().last(), QStringLiteral("back"));
    EXPECT_EQ(idOf(store->selectedMessageID()), QStringLiteral("back"));
    // With the selection cleared, the second call would show itself by selecting the message
    // again. It must do nothing: the size stays 5 and nothing is selected.
    store->setSelectedMessageID(std::nullopt);
    store->restoreLocally(back, I, MailboxKind::inbox, 0);
    EXPECT_EQ(inboxIDs().size(), 5);
    EXPECT_FALSE(idOf(store->selectedMessageID()));
}

} // namespace
