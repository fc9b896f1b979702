// Trash and archive through a scripted provider: removal only after the provider agreed,
// one named undo step per action that restores the removed messages, and no redo.
#include "ReadingTestSupport.h"

#include <QUndoStack>

namespace pelmar::test {
namespace {

class TrashTest : public ReadingTest
{
protected:
    void SetUp() override
    {
        ReadingTest::SetUp();
        inbox = mails(accountA, 0, 4);
        setInbox(accountA, inbox);
        store->setSelectedAccountID(accountA);
        store->setSelectedMailbox(MailboxKind::inbox);
    }

    // Runs the undo step and waits for the restores it starts. The restored message is
    // focused as a click focuses it, which may mark its conversation read after the call.
    void undo(const QString &lastCall)
    {
        undoStack.undo();
        ASSERT_TRUE(waitUntil(store.get(), &MailStore::isLoadingChanged, [&] {
            return provider.count(lastCall) > 0 && !store->isLoading();
        }));
    }

    QList<MailMessage> inbox;
    QUndoStack undoStack;
};

struct NamingCase
{
    QSet<QString> selected;
    QStringList refused;
    QString name;
    QStringList remaining;
};

TEST_F(TrashTest, TrashRemovesWhatTheProviderAcceptedAndNamesTheStepByThatCount)
{
    const QList<NamingCase> cases = {
        {{"m0", "m1", "m2"}, {"moveToTrash m1"}, "Move Messages to Trash", {"m1", "m3"}},
        {{"m0", "m1"}, {"moveToTrash m1"}, "Move Message to Trash", {"m1", "m2", "m3"}},
        {{"m0"}, {"moveToTrash m0"}, "Move Messages to Trash", {"m0", "m1", "m2", "m3"}},
    };
    for (const NamingCase &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        setInbox(accountA, inbox);
        undoStack.clear();
        store->setSelectedMessageIDs(keysOf(accountA, c.selected));
        provider.failing = c.refused;
        run(store->deleteSelectedMessage(&undoStack));
        EXPECT_EQ(idsOf(store->messagesByAccount().value(accountA)), c.remaining);
        EXPECT_EQ(undoStack.count(), 1);
        EXPECT_EQ(undoStack.undoText(), c.name);
        EXPECT_FALSE(store->isLoading());
        EXPECT_EQ(store->errorMessage(), "Refused: " + c.refused.first() + " " + accountA + ".");
    }
}

TEST_F(TrashTest, UndoRestoresEachAtItsFormerPlaceAndCannotBeRedone)
{
    store->setSelectedMessageIDs(keysOf(accountA, {"m1", "m2"}));
    run(store->deleteSelectedMessage(&undoStack));
    ASSERT_EQ(idsOf(store->messagesByAccount().value(accountA)), (QStringList{"m0", "m3"}));
    undo("restoreFromTrash m2");
    EXPECT_EQ(provider.calls.filter("restoreFromTrash"),
              (QStringList{"restoreFromTrash m1 " + accountA, "restoreFromTrash m2 " + accountA}));
    EXPECT_EQ(idsOf(store->messagesByAccount().value(accountA)), (QStringList{"m0", "m1", "m2", "m3"}));
    EXPECT_EQ(idOf(store->selectedMessageID()), QStringLiteral("m2"));
    EXPECT_FALSE(undoStack.canRedo());
    EXPECT_FALSE(undoStack.canUndo());
}

// The provider is told where each message was listed and which labels it had, so that it
// can put it back there: a message trashed from Archive, Spam or Sent is not an inbox message.
TEST_F(TrashTest, UndoNamesTheListAndLabelsEachMessageWasTrashedFrom)
{
    for (const MailboxKind mailbox : {MailboxKind::archive, MailboxKind::spam, MailboxKind::sent}) {
        SCOPED_TRACE(rawValue(mailbox).toStdString());
        provider.restoreOrigins.clear();
        provider.calls.clear();
        QList<MailMessage> listed = mails(accountA, 0, 2);
        listed[1].labelIDs = {"IMPORTANT", "Label_7"};
        store->setMessages(listed, accountA, mailbox);
        store->setSelectedMailbox(mailbox);
        store->setSelectedMessageIDs(keysOf(accountA, {"m1"}));
        run(store->deleteSelectedMessage(&undoStack));
        ASSERT_EQ(idsOf(store->messages(accountA, mailbox)), QStringList{"m0"});
        undo("restoreFromTrash m1");
        ASSERT_EQ(provider.restoreOrigins.size(), 1);
        EXPECT_EQ(provider.restoreOrigins.first(),
                  (MessageOrigin{mailbox, std::nullopt, {"IMPORTANT", "Label_7"}}));
        EXPECT_EQ(idsOf(store->messages(accountA, mailbox)), (QStringList{"m0", "m1"}));
    }
}

TEST_F(TrashTest, ARowCarryingItsConversationsUnreadFlagIsStillTrashedAndRestored)
{
    QList<MailMessage> thread = {mail(accountA, "new", 3, false, "t"), mail(accountA, "old", 2, true, "t"),
                                 mail(accountA, "x", 1)};
    setInbox(accountA, thread);
    store->setSelectedMessageIDs(keysOf(accountA, {"new"})); // its row says unread: the older message is
    run(store->deleteSelectedMessage(&undoStack));
    EXPECT_EQ(idsOf(store->messagesByAccount().value(accountA)), (QStringList{"old", "x"}));
    undo("restoreFromTrash new");
    EXPECT_EQ(idsOf(store->messagesByAccount().value(accountA)), (QStringList{"new", "old", "x"}));
}

TEST_F(TrashTest, UndoInALabelPutsTheMessageBackIntoTheLabelAndShowsIt)
{
    const QString key = accountA + "|label:L";
    MailStore::MessageLists lists;
    lists.insert(key, mails(accountA, 0, 3));
    store->setMessagesByMailboxKey(lists);
    store->setSelectedMailbox(MailboxKind::allMail);
    store->setSelectedUserLabelID(QStringLiteral("L"));
    store->setSelectedUserLabelName(QStringLiteral("Work"));
    store->setSelectedMessageIDs(keysOf(accountA, {"m1"}));
    run(store->deleteSelectedMessage(&undoStack));
    EXPECT_EQ(idsOf(store->messagesByMailboxKey().value(key)), (QStringList{"m0", "m2"}));

    store->selectMailbox(MailboxKind::sent);
    undo("restoreFromTrash m1");
    EXPECT_EQ(idsOf(store->messagesByMailboxKey().value(key)), (QStringList{"m0", "m1", "m2"}));
    EXPECT_EQ(store->selectedUserLabelID(), QStringLiteral("L"));
    EXPECT_EQ(store->selectedUserLabelName(), QStringLiteral("Work"));
    EXPECT_EQ(store->selectedMailbox(), MailboxKind::allMail);
    EXPECT_EQ(idOf(store->selectedMessageID()), QStringLiteral("m1"));
    EXPECT_EQ(idsOf(cached(accountA, "label:L")), QStringList{"m1"});
    ASSERT_EQ(provider.restoreOrigins.size(), 1);
    EXPECT_EQ(provider.restoreOrigins.first()->labelID, QStringLiteral("L"));
}

TEST_F(TrashTest, ArchiveOnlyFromTheInboxAndItsUndoSkipsARefusedRestore)
{
    store->setSelectedMailbox(MailboxKind::sent);
    store->setSelectedMessageIDs(keysOf(accountA, {"m0"}));
    run(store->archiveSelectedMessage(&undoStack));
    EXPECT_TRUE(provider.calls.isEmpty());
    EXPECT_EQ(undoStack.count(), 0);

    store->setSelectedMailbox(MailboxKind::inbox);
    store->setSelectedMessageIDs(keysOf(accountA, {"m0", "m3"}));
    run(store->archiveSelectedMessage(&undoStack));
    EXPECT_EQ(undoStack.undoText(), "Archive Messages");
    EXPECT_EQ(idsOf(store->messagesByAccount().value(accountA)), (QStringList{"m1", "m2"}));
    provider.failing = {"restoreToInbox m0"};
    undoStack.undo();
    ASSERT_TRUE(waitUntil(store.get(), &MailStore::messagesByAccountChanged,
                          [&] { return provider.count("restoreToInbox") == 2; }));
    EXPECT_EQ(idsOf(store->messagesByAccount().value(accountA)), (QStringList{"m1", "m2", "m3"}));
    EXPECT_EQ(store->errorMessage(), "Refused: restoreToInbox m0 " + accountA + ".");
}

// An undo from the reader: the message comes back under the identifier its restore
// answered with, is focused as a click focuses it (the reader shows it, not the message
// that took its place), and the next action on it reaches the provider under that identifier.
TEST_F(TrashTest, AnUndoneMessageComesBackUnderItsNewIdentifierAndFillsTheReader)
{
    struct Case
    {
        const char *name;
        std::function<QCoro::Task<void>(MailStore &, QUndoStack *)> action;
        QString restore;
    };
    const Case cases[] = {
        {"trash", [](MailStore &s, QUndoStack *u) { return s.deleteSelectedMessage(u); }, "restoreFromTrash"},
        {"archive", [](MailStore &s, QUndoStack *u) { return s.archiveSelectedMessage(u); }, "restoreToInbox"},
        {"spam", [](MailStore &s, QUndoStack *u) { return s.reportSelectedAsSpam(u); }, "restoreFromSpam"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setInbox(accountA, inbox);
        undoStack.clear();
        provider.calls.clear();
        store->updateMessageSelection(keysOf(accountA, {"m1"}));
        ASSERT_EQ(store->conversationMessages().last().id, "m1");
        run(c.action(*store, &undoStack));
        // The message that took its place is in the reader now.
        ASSERT_EQ(idOf(store->selectedMessageID()), QStringLiteral("m2"));
        ASSERT_EQ(store->conversationMessages().last().id, "m2");

        provider.restoredIdentifiers = {{"m1", "m1-back"}};
        undoStack.undo();
        ASSERT_TRUE(waitUntil(store.get(), &MailStore::messagesByAccountChanged, [&] {
            return provider.count(c.restore) == 1 && store->messagesByAccount().value(accountA).size() == 4;
        }));
        EXPECT_EQ(idsOf(store->messagesByAccount().value(accountA)), (QStringList{"m0", "m1-back", "m2", "m3"}));
        EXPECT_EQ(idOf(store->selectedMessageID()), QStringLiteral("m1-back"));
        EXPECT_EQ(idsOf(store->selectedMessageIDs()), QSet<QString>{"m1-back"});
        ASSERT_TRUE(store->selectedMessage().has_value());
        EXPECT_EQ(store->selectedMessage()->subject, "Subject m1");
        ASSERT_FALSE(store->conversationMessages().isEmpty());
        EXPECT_EQ(store->conversationMessages().last().id, "m1-back");

        run(store->deleteSelectedMessage(&undoStack));
        EXPECT_EQ(provider.calls.filter("moveToTrash").last(), "moveToTrash m1-back " + accountA);
        EXPECT_EQ(idsOf(store->messagesByAccount().value(accountA)), (QStringList{"m0", "m2", "m3"}));
    }
}

TEST_F(TrashTest, DemoMessagesAndMessagesOfARemovedAccountNeverReachAProvider)
{
    MailAccount demo = sampleAccount("demo");
    demo.isDemo = true;
    store->setAccounts(store->accounts() + QList<MailAccount>{demo});
    setInbox("demo", mails("demo", 0, 2));
    store->setSelectedAccountID(QStringLiteral("demo"));
    store->setSelectedMessageIDs(keysOf(QStringLiteral("demo"), {"m0"}));
    run(store->deleteSelectedMessage(&undoStack));
    EXPECT_EQ(idsOf(store->messagesByAccount().value("demo")), QStringList{"m1"});
    undoStack.undo();
    ASSERT_TRUE(waitUntil(store.get(), &MailStore::messagesByAccountChanged,
                          [&] { return store->messagesByAccount().value("demo").size() == 2; }));
    EXPECT_TRUE(provider.calls.isEmpty());

    // Trashed, then the account goes: undo brings nothing back.
    store->setSelectedAccountID(accountA);
    store->setSelectedMessageIDs(keysOf(accountA, {"m0"}));
    run(store->deleteSelectedMessage(&undoStack));
    store->setAccounts({demo});
    MailStore::MessageLists lists = store->messagesByAccount();
    lists.remove(accountA);
    store->setMessagesByAccount(lists);
    undoStack.undo();
    EXPECT_FALSE(store->messagesByAccount().contains(accountA));
    EXPECT_EQ(provider.count("restoreFromTrash"), 0);
}

} // namespace
} // namespace pelmar::test
