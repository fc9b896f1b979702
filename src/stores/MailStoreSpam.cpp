// Reporting spam with one undo step, restoring from Trash or Spam, deleting for good, and
// putting a message back at its former place in a local list.
#include "stores/MailStore.h"

#include <QPointer>
#include <QUndoCommand>
#include <QUndoStack>

#include <memory>

namespace pelmar {

namespace {

// A snapshot taken before anything is removed, holding what an undo needs to put the message back.
struct SpamTarget
{
    MailMessage message;
    MailAccount account;
    // The place in the account's inbox before any of the reported messages left it.
    qsizetype index = 0;
};

// Undone once, never redone: the step leaves the stack when it has been undone.
class SpamUndoCommand final : public QUndoCommand
{
public:
    SpamUndoCommand(const QString &name, std::function<void()> onUndo)
        : QUndoCommand(name), m_onUndo(std::move(onUndo))
    {
    }
    // QUndoStack::push() calls redo() at once, and by then the reporting is already done.
    void redo() override {}
    void undo() override
    {
        // The stack deletes an obsolete command only after undo() has returned, so the callback
        // still exists while it runs.
        setObsolete(true);
        m_onUndo();
    }

private:
    std::function<void()> m_onUndo;
};

// Restores one message after another. Both parameters are held by value, so the list outlives the
// deleted command, and the store is checked again after each wait because it may be gone.
QCoro::Task<void> undoSpam(QPointer<MailStore> store, std::shared_ptr<QList<SpamTarget>> removed)
{
    for (const SpamTarget &target : *removed) {
        if (!store)
            co_return;
        const std::optional<MailAccount> owner = store->account(target.message);
        // An account removed since the report stays removed: its message is not brought back.
        if (!owner)
            continue;
        auto restoring = store->restoreStep(*owner, target.message, [&store, &target] {
            return store->gmail().restoreFromSpam(target.message.id, target.account.id);
        });
        const std::optional<MailMessage> restored = co_await restoring;
        if (!store)
            co_return;
        // A message that could not be restored is passed over and the remaining ones still get
        // their turn.
        if (!restored)
            continue;
        // Inserts the message the restore returned, not the old copy. Going in the order of
        // removal makes the saved places fit: from A B C D with B (1) and D (3) reported, A C
        // becomes A B C, then A B C D.
        store->restoreLocally(*restored, target.account.id, MailboxKind::inbox, target.index);
    }
}

// The message leaves the list shown and the inbox is listed afresh, new identifier and all.
QCoro::Task<void> awaited(QCoro::Task<QString> restoring)
{
    // Drops the returned text, so that a restore fits the request type of
    // removeSelectionRemoteFirst().
    co_await restoring;
}

} // namespace

QCoro::Task<void> MailStore::reportSelectedAsSpam(QUndoStack *undoStack)
{
    // Step 1.
    QList<SpamTarget> targets;
    // All targets and places are gathered before the first report, since each local removal
    // changes the rows and shifts the places.
    for (const MailMessage &message : messagesSelectedForAction()) {
        const std::optional<MailAccount> owner = account(message);
        if (!owner)
            continue;
        const QList<MailMessage> inbox = messages(owner->id, MailboxKind::inbox);
        const qsizetype index = inbox.indexOf(message);
        // A message not found in the inbox has index -1, stored as 0, so an undo puts it at the
        // top.
        targets.append(SpamTarget{message, *owner, std::max<qsizetype>(index, 0)});
    }
    // Step 2.
    if (targets.isEmpty())
        co_return;

    // Steps 3 and 4.
    setIsLoading(true);
    QPointer<MailStore> self(this);
    // The stack can be destroyed during the waits below, so it is held weakly and checked before
    // the push.
    QPointer<QUndoStack> stack(undoStack);
    auto removed = std::make_shared<QList<SpamTarget>>();
    for (const SpamTarget &target : std::as_const(targets)) {
        auto reporting = providerStep(target.account, [this, &target] {
            return m_gmail->reportSpam(target.message.id, target.account.id);
        });
        const bool reported = co_await reporting;
        if (!self)
            co_return;
        if (!reported)
            continue;
        // Only messages the provider step accepted are recorded and removed; the others stay in
        // the inbox and out of the undo.
        removed->append(target);
        removeLocally(target.message, target.account.id, MailboxKind::inbox);
    }

    // Step 5.
    if (stack) {
        const QString name = removed->size() == 1 ? QStringLiteral("Report Spam") : QStringLiteral("Report Messages as Spam");
        stack->push(new SpamUndoCommand(name, [self, removed] { startTask(undoSpam(self, removed)); }));
    }
    // Step 6.
    setIsLoading(false);
}

// The provider is asked first and the row goes only after it agreed, so a failed message stays
// listed. Snoozing, both restores and the final delete all run through here.
QCoro::Task<void> MailStore::removeSelectionRemoteFirst(MailboxKind mailbox, MessageRequest request,
                                                        bool refreshesInbox, MessageStep beforeRemoval)
{
    // The action belongs to one mailbox: a final delete, for example, does nothing unless Trash is
    // selected.
    if (m_selectedMailbox != mailbox)
        co_return;
    const QList<MailMessage> selection = messagesSelectedForAction();
    if (selection.isEmpty())
        co_return;
    setIsLoading(true);
    QPointer<MailStore> self(this);
    for (const MailMessage &message : selection) {
        const std::optional<MailAccount> owner = account(message);
        if (!owner)
            continue;
        // The captured references stay valid across the wait because the coroutine's frame holds
        // what they refer to.
        auto asking = providerStep(*owner, [&request, &message, &owner] { return request(message, owner->id); });
        const bool done = co_await asking;
        if (!self)
            co_return;
        if (!done)
            continue;
        // Runs after the provider's success but before the row disappears; snoozing saves its
        // record here.
        if (beforeRemoval)
            beforeRemoval(message, owner->id);
        removeLocally(message, owner->id, mailbox);
    }
    if (refreshesInbox) {
        // Copies the identifier, as the selection may change during the wait. Only the selected
        // account is refreshed.
        if (const std::optional<QString> selected = m_selectedAccountID) {
            auto refreshing = refreshMailbox(*selected, MailboxKind::inbox, false);
            co_await refreshing;
            if (!self)
                co_return;
        }
    }
    setIsLoading(false);
}

// Nothing is inserted locally; the restored messages show up through the inbox refresh asked for
// by the last argument.
QCoro::Task<void> MailStore::restoreSelectedFromTrash()
{
    return removeSelectionRemoteFirst(
        MailboxKind::trash,
        [this](const MailMessage &message, const QString &accountID) {
            return awaited(m_gmail->restoreFromTrash(message.id, accountID));
        },
        true);
}

QCoro::Task<void> MailStore::restoreSelectedFromSpam()
{
    return removeSelectionRemoteFirst(
        MailboxKind::spam,
        [this](const MailMessage &message, const QString &accountID) {
            return awaited(m_gmail->restoreFromSpam(message.id, accountID));
        },
        true);
}

QCoro::Task<void> MailStore::permanentlyDeleteSelected()
{
    return removeSelectionRemoteFirst(
        MailboxKind::trash,
        [this](const MailMessage &message, const QString &accountID) {
            return m_gmail->permanentlyDelete(message.id, accountID);
        },
        false);
}

// Puts a message back and selects its account and mailbox. If the list already has it, perhaps
// from a refresh, only the counts are refreshed and the selection stays.
void MailStore::restoreLocally(const MailMessage &message, const QString &accountID, MailboxKind mailbox,
                               qsizetype originalIndex)
{
    scheduleCountRefresh(accountID);
    QList<MailMessage> list = messages(accountID, mailbox);
    const MessageKey key = MessageKey::of(message);
    const bool present = std::any_of(list.cbegin(), list.cend(), [&key](const MailMessage &m) { return key.matches(m); });
    if (present)
        return;
    // The list may have shrunk since the place was noted, and insert() needs an index from 0 to
    // the size: 7 in a list of 3 becomes 3, the end.
    list.insert(std::clamp<qsizetype>(originalIndex, 0, list.size()), message);
    setMessages(list, accountID, mailbox);
    setSelectedAccountID(accountID);
    setSelectedMailbox(mailbox);
    // Comes last, when the list holds the message and its mailbox is the one selected.
    focusRestoredMessage(key);
}

} // namespace pelmar
