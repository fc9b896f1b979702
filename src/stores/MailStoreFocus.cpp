// What the window shows: choosing an account, the unified inbox, a mailbox or a sending
// identity, the list's multi-selection, and the focused message with its optimistic read.
#include "stores/MailStore.h"

#include "support/mailbox/PendingReadReconciliation.h"

namespace pelmar {

namespace {

// selectMailbox clears focus and selection for these kinds instead of taking a first row. Snoozed
// is not among them, so opening it focuses its first message.
bool isListless(MailboxKind kind)
{
    return kind == MailboxKind::drafts || kind == MailboxKind::scheduled || kind == MailboxKind::contacts;
}

// Turns a focus into the matching multi-selection: one key gives a set of one, no key gives the
// empty set.
QSet<MessageKey> setOf(const std::optional<MessageKey> &key)
{
    return key ? QSet<MessageKey>{*key} : QSet<MessageKey>{};
}

std::optional<MessageKey> keyOfFirst(const QList<MailMessage> &rows)
{
    return rows.isEmpty() ? std::nullopt : std::optional<MessageKey>(MessageKey::of(rows.first()));
}

} // namespace

// Reads the list of the current selection, so callers set the mailbox or label fields first. An
// empty list clears both focus and selection. Nothing is marked read here, and loading the
// conversation is left to the caller.
void MailStore::focusFirstRow()
{
    const QList<MailMessage> rows = selectedMessages();
    const std::optional<MessageKey> first = keyOfFirst(rows);
    setSelectedMessageID(first);
    setSelectedMessageIDs(setOf(first));
}

void MailStore::selectAccount(const std::optional<QString> &accountID)
{
    const std::optional<QString> id = accountID; // the argument may be one of our own fields
    setSelectedSendingIdentity(std::nullopt);
    clearSearch();
    setIsUnifiedInboxSelected(false);
    setSelectedAccountID(id);
    setSelectedMailbox(MailboxKind::inbox);
    setSelectedUserLabelID(std::nullopt);
    setSelectedUserLabelName(std::nullopt);

    std::optional<MessageKey> first;
    // An account with no list yet yields an empty one, so focus and selection are cleared rather
    // than kept from the previous account.
    if (id)
        first = keyOfFirst(m_messagesByAccount.value(*id));
    setSelectedMessageID(first);
    setSelectedMessageIDs(setOf(first));
    setSelectedContactID(std::nullopt);
    beginLoadingConversation(selectedMessage());

    if (!id)
        return;
    startTask(ensureMailboxLoaded(*id, MailboxKind::inbox));
    // refreshLabels stores an entry even for an empty answer, so an account without labels is not
    // asked again here; a failed fetch stores nothing and is retried on the next selection.
    if (!m_labelsByAccount.contains(*id))
        startTask(refreshLabels(*id, false));
}

void MailStore::selectUnifiedInbox()
{
    setSelectedSendingIdentity(std::nullopt);
    clearSearch();
    setIsUnifiedInboxSelected(true);
    setSelectedMailbox(MailboxKind::inbox);
    setSelectedUserLabelID(std::nullopt);
    setSelectedUserLabelName(std::nullopt);
    setSelectedContactID(std::nullopt);

    const QList<MailMessage> rows = selectedMessages();
    const std::optional<MailMessage> first = rows.isEmpty() ? std::nullopt : std::optional<MailMessage>(rows.first());
    setSelectedMessageID(first ? std::optional<MessageKey>(MessageKey::of(*first)) : std::nullopt);
    setSelectedMessageIDs(setOf(m_selectedMessageID));
    // The selected account follows the first row. With an empty inbox the account chosen earlier
    // stays selected.
    if (first)
        setSelectedAccountID(first->accountID);
    beginLoadingConversation(first);
}

void MailStore::selectMailbox(MailboxKind mailbox)
{
    setSelectedSendingIdentity(std::nullopt);
    clearSearch();
    setIsUnifiedInboxSelected(false);
    setSelectedMailbox(mailbox);
    setSelectedUserLabelID(std::nullopt);
    setSelectedUserLabelName(std::nullopt);

    if (isListless(mailbox)) {
        setSelectedMessageID(std::nullopt);
        setSelectedMessageIDs({});
    } else {
        focusFirstRow();
    }

    // Stays empty unless the contacts mailbox is opened for an account that has contacts, so
    // switching to another mailbox also clears the previous contact.
    std::optional<QString> contactID;
    if (mailbox == MailboxKind::contacts && m_selectedAccountID) {
        const QList<MailContact> book = contacts(*m_selectedAccountID);
        if (!book.isEmpty())
            contactID = book.first().id();
    }
    setSelectedContactID(contactID);
    beginLoadingConversation(selectedMessage());

    if (!isLocalOnly(mailbox) && m_selectedAccountID)
        startTask(ensureMailboxLoaded(*m_selectedAccountID, mailbox));
}

void MailStore::selectSendingIdentity(const SendingIdentity &identity)
{
    // Copied because selectAccount resets the selected identity, which may be the very object the
    // argument refers to.
    const SendingIdentity chosen = identity;
    // Has to run first: it clears the identity, selects the inbox and focuses a row, all of which
    // the lines below replace.
    selectAccount(chosen.accountID);
    setSelectedSendingIdentity(chosen);
    setSelectedMailbox(MailboxKind::allMail);
    // The list is emptied before the search starts, so focus and rows agree while the answer is
    // awaited.
    setSearchResults(QList<MailMessage>());
    setSelectedMessageID(std::nullopt);
    setSelectedMessageIDs({});
    beginLoadingConversation(std::nullopt);
    startTask(searchSelectedMailbox(QString()));
}

// Focus follows the change in the selection. Going from {A, B} to {A, B, C} focuses C. Dropping A
// from {A, B} while B is focused leaves B alone. Dropping B instead moves the focus to a remaining
// row, and an empty set clears it.
void MailStore::updateMessageSelection(const QSet<MessageKey> &messages)
{
    const QSet<MessageKey> chosen = messages;
    QSet<MessageKey> added = chosen;
    // The difference must be taken before the next line overwrites the old selection.
    added.subtract(m_selectedMessageIDs);
    setSelectedMessageIDs(chosen);
    if (!added.isEmpty()) {
        // When several rows are added at once, the set's own order decides which is focused, not
        // the order of the list.
        focusMessage(*added.cbegin());
    } else if (m_selectedMessageID && chosen.contains(*m_selectedMessageID)) {
        focusMessage(m_selectedMessageID);
    } else {
        focusMessage(chosen.isEmpty() ? std::nullopt : std::optional<MessageKey>(*chosen.cbegin()));
    }
}

// Unlike previewMessage and focusFirstRow, which set the focus directly, this path also marks the
// conversation read and tells the provider. It leaves the multi-selection to its callers.
void MailStore::focusMessage(const std::optional<MessageKey> &message)
{
    const std::optional<MessageKey> key = message; // the argument may be one of our own fields
    // Step 1.
    if (key == m_selectedMessageID)
        return;
    // Steps 2 and 3.
    setSelectedMessageID(key);
    // Looked up after the key is set. If no message is found, the key stays focused but the reader
    // is emptied, and neither account nor read state changes.
    const std::optional<MailMessage> focused = selectedMessage();
    if (!focused) {
        beginLoadingConversation(std::nullopt);
        return;
    }
    // Steps 4 and 5.
    setSelectedAccountID(focused->accountID);
    beginLoadingConversation(focused);
    // Step 6: nothing is read by looking at the local lists.
    if (isLocalOnly(m_selectedMailbox) && !m_selectedUserLabelID)
        return;
    // Steps 7 and 8.
    const std::optional<MailAccount> owner = accountWithID(focused->accountID);
    if (!owner)
        return;
    // The local mark comes first so the list reacts at once. A demo account keeps that mark
    // without any request, and no request starts when nothing was marked.
    const QList<QString> marked = optimisticallyMarkConversationAsRead(*focused);
    if (marked.isEmpty() || owner->isDemo)
        return;
    // Step 9.
    startTask(confirmReads(marked, *owner));
}

void MailStore::focusRestoredMessage(const MessageKey &message)
{
    const MessageKey id = message;
    setSelectedMessageIDs({id});
    // Focusing the focused message changes nothing, yet the reader may still show the
    // message that took its place while it was gone.
    if (m_selectedMessageID == id)
        beginLoadingConversation(selectedMessage());
    else
        focusMessage(id);
}

// Shows a message without marking it read or changing the selected account.
void MailStore::previewMessage(const std::optional<MessageKey> &message)
{
    const std::optional<MessageKey> id = message;
    setSelectedMessageID(id);
    setSelectedMessageIDs(setOf(id));
    beginLoadingConversation(selectedMessage());
}

// Parameters are taken by value because the task outlives the caller's locals. Messages are
// confirmed one after another, and a failure does not end the loop: if the first of two fails, it
// turns unread again and the second is still sent.
QCoro::Task<void> MailStore::confirmReads(QList<QString> messageIDs, MailAccount account)
{
    // Read once: a writer or router swapped meanwhile does not affect this pass.
    const ReadStateWriter writer = m_readStateWriter;
    MailServiceRouter &router = *m_gmail;
    QPointer<MailStore> self(this);
    const StopToken lifetime = m_lifetime.token();
    for (const QString &id : std::as_const(messageIDs)) {
        std::exception_ptr failure;
        try {
            if (writer) {
                auto writing = writer(id, account.id);
                co_await writing;
            } else {
                auto marking = router.markAsRead(id, account.id, lifetime);
                co_await marking;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // The store may have been destroyed during the wait, so this check comes before any member
        // is touched, after success and failure alike.
        if (!self)
            co_return;
        if (!failure) {
            // A message the user marked unread while the provider was being told is no
            // longer pending read: the late answer leaves their mark alone.
            if (m_pendingReadMessageKeys.contains(UnreadStateReconciler::pendingReadKey(account.id, id)))
                updateUnreadState(false, id, account.id);
        } else {
            // Undoes the optimistic read: the message is no longer pending, shows as unread again,
            // and the error is reported.
            m_pendingReadMessageKeys.remove(UnreadStateReconciler::pendingReadKey(account.id, id));
            updateUnreadState(true, id, account.id);
            reportOperationError(failure, QString());
        }
        scheduleCountRefresh(account.id);
    }
}

} // namespace pelmar
