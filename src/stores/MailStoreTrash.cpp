// Moving the selected messages to the trash or the archive, provider first, with one undo
// step per action on the window's undo stack that puts each message back where it was.
#include "stores/MailStore.h"

#include <QUndoCommand>
#include <QUndoStack>

#include <functional>

namespace pelmar {

namespace {

// One step of the window's undo stack. The action has already run when it is pushed, so
// redo does nothing; once undone the step marks itself obsolete and the stack drops it,
// so an undone action is never offered again as a redo.
class MailStoreUndoCommand final : public QUndoCommand
{
public:
    MailStoreUndoCommand(const QString &text, std::function<void()> onUndo)
        : QUndoCommand(text), m_onUndo(std::move(onUndo))
    {
    }

    void undo() override
    {
        setObsolete(true);
        if (m_onUndo)
            m_onUndo();
    }
    void redo() override {}

private:
    std::function<void()> m_onUndo;
};

// Position of the message in a list, by account and id: the selected row may carry a
// conversation's unread flag that the stored copy does not.
qsizetype formerIndex(const QList<MailMessage> &list, const MailMessage &message)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).id == message.id && list.at(i).accountID == message.accountID)
            return i;
    }
    return 0;
}

} // namespace

QCoro::Task<void> MailStore::deleteSelectedMessage(QUndoStack *undoStack)
{
    QPointer<QUndoStack> stack(undoStack);
    // Step 1.
    const MailboxKind mailbox = m_selectedMailbox;
    const std::optional<QString> labelID = m_selectedUserLabelID;
    const std::optional<QString> labelName = m_selectedUserLabelName;

    // Step 2: every former position is taken before anything is removed.
    QList<TrashUndoEntry> collected;
    for (const MailMessage &message : messagesSelectedForAction()) {
        const std::optional<MailAccount> owner = account(message);
        if (!owner)
            continue;
        const QList<MailMessage> list =
            labelID ? m_messagesByMailboxKey.value(owner->id + QStringLiteral("|label:") + *labelID)
                    : messages(owner->id, mailbox);
        collected.append(TrashUndoEntry{message, *owner, formerIndex(list, message), labelID, labelName});
    }
    // Step 3.
    if (collected.isEmpty())
        co_return;

    // Steps 4 and 5.
    setIsLoading(true);
    QPointer<MailStore> self(this);
    QList<TrashUndoEntry> entries;
    for (const TrashUndoEntry &item : std::as_const(collected)) {
        auto trashing = providerStep(item.account, [this, &item] {
            return m_gmail->moveToTrash(item.message.id, item.account.id, m_lifetime.token());
        });
        const bool trashed = co_await trashing;
        if (!self)
            co_return;
        if (!trashed)
            continue;
        entries.append(item);
        removeLocally(item.message, item.account.id, mailbox);
    }

    // Step 6.
    if (stack) {
        const QString name = entries.size() == 1 ? QStringLiteral("Move Message to Trash")
                                                 : QStringLiteral("Move Messages to Trash");
        stack->push(new MailStoreUndoCommand(name, [self, entries, mailbox]() {
            if (self)
                startTask(self->undoTrash(entries, mailbox));
        }));
    }
    // Step 7.
    setIsLoading(false);
}

QCoro::Task<void> MailStore::undoTrash(QList<TrashUndoEntry> entries, MailboxKind mailbox)
{
    QPointer<MailStore> self(this);
    for (const TrashUndoEntry &entry : std::as_const(entries)) {
        if (!self)
            co_return;
        auto restoring = restoreTrashedMessage(entry.message, entry.account.id, mailbox, entry.originalIndex,
                                               entry.labelID, entry.labelName);
        co_await restoring;
    }
}

QCoro::Task<void> MailStore::restoreTrashedMessage(MailMessage message, QString accountID, MailboxKind mailbox,
                                                   qsizetype originalIndex, std::optional<QString> labelID,
                                                   std::optional<QString> labelName)
{
    QPointer<MailStore> self(this);
    // Step 1.
    setIsLoading(true);
    // Step 2.
    const std::optional<MailAccount> owner = account(message);
    // A message whose account was removed since stays gone.
    if (!owner) {
        setIsLoading(false);
        co_return;
    }
    // Back where it was listed, with the labels it had, not into the inbox.
    const MessageOrigin origin{mailbox, labelID, message.labelIDs};
    auto restoring = restoreStep(*owner, message, [this, &message, &accountID, &origin] {
        return m_gmail->restoreFromTrash(message.id, accountID, origin, m_lifetime.token());
    });
    const std::optional<MailMessage> restored = co_await restoring;
    if (!self)
        co_return;
    // An account removed while the provider answered gets nothing back.
    if (!restored || (!owner->isDemo && !accountWithID(accountID))) {
        setIsLoading(false);
        co_return;
    }
    // From here on the message is the one the provider put back, under its identifier now.
    message = *restored;

    // Step 3.
    if (!labelID) {
        restoreLocally(message, accountID, mailbox, originalIndex);
        setIsLoading(false);
        co_return;
    }

    // Step 4: back into the label it was trashed from.
    const QString cacheKey = QStringLiteral("label:") + *labelID;
    const QString key = accountID + QLatin1Char('|') + cacheKey;
    QList<MailMessage> list = m_messagesByMailboxKey.value(key);
    const bool present = std::any_of(list.cbegin(), list.cend(), [&](const MailMessage &m) {
        return m.id == message.id && m.accountID == accountID;
    });
    if (!present) {
        list.insert(std::min(originalIndex, list.size()), message);
        MessageLists lists = m_messagesByMailboxKey;
        lists.insert(key, list);
        setMessagesByMailboxKey(lists);
        if (MailCacheStore *cache = m_mailCache.get()) {
            std::optional<QString> token;
            try {
                auto asking = cache->nextPageToken(accountID, cacheKey);
                token = co_await asking;
            } catch (...) {
                token.reset();
            }
            try {
                auto saving = cache->savePage({message}, accountID, cacheKey, false, token);
                co_await saving;
            } catch (...) {
            }
            if (!self)
                co_return;
        }
    }
    setSelectedAccountID(accountID);
    setSelectedMailbox(MailboxKind::allMail);
    setSelectedUserLabelID(labelID);
    setSelectedUserLabelName(labelName);
    focusRestoredMessage(MessageKey{accountID, message.id});
    setIsLoading(false);
}

QCoro::Task<void> MailStore::archiveSelectedMessage(QUndoStack *undoStack)
{
    QPointer<QUndoStack> stack(undoStack);
    // Step 1. A user label is shown under the kind allMail, so it never passes.
    if (m_selectedMailbox != MailboxKind::inbox)
        co_return;

    // Step 2.
    QList<ArchiveUndoEntry> collected;
    for (const MailMessage &message : messagesSelectedForAction()) {
        const std::optional<MailAccount> owner = account(message);
        if (!owner)
            continue;
        collected.append(ArchiveUndoEntry{message, *owner,
                                          formerIndex(messages(owner->id, MailboxKind::inbox), message)});
    }
    // Step 3.
    if (collected.isEmpty())
        co_return;

    // Step 4.
    setIsLoading(true);
    QPointer<MailStore> self(this);
    QList<ArchiveUndoEntry> entries;
    for (const ArchiveUndoEntry &item : std::as_const(collected)) {
        auto archiving = providerStep(item.account, [this, &item] {
            return m_gmail->archive(item.message.id, item.account.id, m_lifetime.token());
        });
        const bool archived = co_await archiving;
        if (!self)
            co_return;
        if (!archived)
            continue;
        entries.append(item);
        removeLocally(item.message, item.account.id, MailboxKind::inbox);
    }

    // Step 5.
    if (stack) {
        const QString name = entries.size() == 1 ? QStringLiteral("Archive Message") : QStringLiteral("Archive Messages");
        stack->push(new MailStoreUndoCommand(name, [self, entries]() {
            if (self)
                startTask(self->undoArchive(entries));
        }));
    }
    // Step 6.
    setIsLoading(false);
}

QCoro::Task<void> MailStore::undoArchive(QList<ArchiveUndoEntry> entries)
{
    QPointer<MailStore> self(this);
    for (const ArchiveUndoEntry &entry : std::as_const(entries)) {
        if (!self)
            co_return;
        const std::optional<MailAccount> owner = account(entry.message);
        if (!owner)
            continue; // its account was removed since: it stays gone
        auto restoring = restoreStep(*owner, entry.message, [this, &entry] {
            return m_gmail->restoreToInbox(entry.message.id, entry.account.id, m_lifetime.token());
        });
        const std::optional<MailMessage> restored = co_await restoring;
        if (!self)
            co_return;
        // An account removed while the provider answered gets nothing back.
        if (!restored || (!owner->isDemo && !accountWithID(entry.account.id)))
            continue;
        restoreLocally(*restored, entry.account.id, MailboxKind::inbox, entry.originalIndex);
    }
}

} // namespace pelmar
