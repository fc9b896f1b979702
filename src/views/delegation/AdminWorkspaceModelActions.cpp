// The admin workspace model's mailbox, folder and message choices, the actions by access level
// and the composer (a retry keeps its request id), and attachment downloads.
#include "views/delegation/AdminWorkspaceModel.h"

#include "stores/delegation/AdminWorkspaceStore.h"

#include <QPointer>

namespace pelmar {

// --- Workspace ---

void AdminWorkspaceModel::setSelectedMessageID(std::optional<QString> id)
{
    if (m_selectedMessageID == id)
        return;
    m_selectedMessageID = std::move(id);
    emit changed();
}

std::optional<AdminMessage> AdminWorkspaceModel::selected() const
{
    // The selection is only an id, looked up in the store's current list on each call. After a
    // reload that no longer holds the message this returns nothing although the id is still set,
    // so callers must test the result.
    if (!m_selectedMessageID)
        return std::nullopt;
    for (const AdminMessage &message : m_store.messages()) {
        if (message.id == *m_selectedMessageID)
            return message;
    }
    return std::nullopt;
}

bool AdminWorkspaceModel::canChooseMailbox(AdminMailboxAccess level) const
{
    return !m_store.busy() && level != AdminMailboxAccess::none;
}

bool AdminWorkspaceModel::canChangeFolder() const { return !m_store.busy(); }
bool AdminWorkspaceModel::showsLoadMore() const { return m_store.nextPageToken().has_value(); }
bool AdminWorkspaceModel::canLoadMore() const { return showsLoadMore() && !m_store.busy(); }
bool AdminWorkspaceModel::canRefresh() const { return !m_store.busy(); }

// The id is taken by value so the coroutine keeps its own copy across the wait, even if the row
// button that passed it is gone by then.
QCoro::Task<void> AdminWorkspaceModel::chooseMailbox(QString mailboxID)
{
    // An id the workspace doesn't list, or one at level none, ends here before the selection is
    // touched. Without a workspace there is no list to check against, and the id goes to the store
    // as it is.
    if (m_store.workspace()) {
        const std::optional<AdminMailbox> mailbox = m_store.workspace()->mailbox(mailboxID);
        if (!mailbox || mailbox->level == AdminMailboxAccess::none)
            co_return;
    }
    setSelectedMessageID(std::nullopt);
    QCoro::Task<void> loading = m_store.load(mailboxID, false);
    co_await loading;
}

void AdminWorkspaceModel::chooseFolder(const QString &value) { m_store.setFolder(value); }

void AdminWorkspaceModel::folderChangedInStore()
{
    setSelectedMessageID(std::nullopt);
    // This is a plain function and can't wait, so the load runs on its own. With no mailbox
    // selected there is nothing to reload.
    if (const std::optional<QString> mailboxID = m_store.selectedMailboxID())
        startTask(m_store.load(*mailboxID, false));
    // The setter above stays silent when no message was selected, so this signal makes sure views
    // still redraw for the new folder.
    emit changed();
}

QCoro::Task<void> AdminWorkspaceModel::loadMore()
{
    if (const std::optional<QString> mailboxID = m_store.selectedMailboxID()) {
        // The flag true sets this call apart from refresh, which passes false for the same
        // mailbox.
        QCoro::Task<void> loading = m_store.load(*mailboxID, true);
        co_await loading;
    }
}

QCoro::Task<void> AdminWorkspaceModel::refresh()
{
    if (const std::optional<QString> mailboxID = m_store.selectedMailboxID()) {
        QCoro::Task<void> loading = m_store.load(*mailboxID, false);
        co_await loading;
    } else {
        // With no mailbox chosen there are no messages to reload, so refreshing checks the access
        // itself instead.
        QCoro::Task<void> checking = m_store.verifyAccess();
        co_await checking;
    }
}

// --- Actions and composer ---

QList<AdminWorkspaceModel::Action> AdminWorkspaceModel::visibleActions() const
{
    const std::optional<AdminMailbox> mailbox = m_store.mailbox();
    return visibleActions(mailbox ? std::optional(mailbox->level) : std::nullopt);
}

bool AdminWorkspaceModel::isActionEnabled(Action action) const
{
    if (m_store.busy() || !visibleActions().contains(action))
        return false;
    // Compose needs no message. The other actions need one that is still in the list, so a kept id
    // whose message is gone leaves them disabled.
    return action == Action::compose || selected().has_value();
}

void AdminWorkspaceModel::setRecipient(const QString &text)
{
    // An unchanged text emits nothing, so a field that is refilled on changed and reports its text
    // back can't start a loop.
    if (m_recipient == text)
        return;
    m_recipient = text;
    emit changed();
}

void AdminWorkspaceModel::setSubject(const QString &text)
{
    if (m_subject == text)
        return;
    m_subject = text;
    emit changed();
}

void AdminWorkspaceModel::setDraft(const QString &text)
{
    if (m_draft == text)
        return;
    m_draft = text;
    emit changed();
}

void AdminWorkspaceModel::setConfirmTrash(bool shown)
{
    if (m_confirmTrash == shown)
        return;
    m_confirmTrash = shown;
    emit changed();
}

QString AdminWorkspaceModel::composeTitle() const
{
    // Anything but "reply" counts as a new message, so a forward is titled "New message" too.
    return m_composeAction == QLatin1String("reply") ? QStringLiteral("Reply") : QStringLiteral("New message");
}

bool AdminWorkspaceModel::showsAddressFields() const { return m_composeAction != QLatin1String("reply"); }

// m_sendAttempted is set while a send is out, so a second press can't start another one.
bool AdminWorkspaceModel::canSend() const { return !m_store.busy() && !m_draft.isEmpty() && !m_sendAttempted; }

void AdminWorkspaceModel::beginCompose(const QString &action)
{
    m_sendAttempted = false;
    m_store.setErrorMessage(std::nullopt);
    m_composeAction = action;
    const std::optional<AdminMessage> message = selected();
    // This id and the action together are the key for the unsent text below: a failed reply to one
    // message doesn't reappear in a reply to another.
    m_composeMessageID = message ? std::optional(message->id) : std::nullopt;
    if (m_unsent && m_unsent->action == action && m_unsent->messageID == m_composeMessageID) {
        // The text of a send that failed comes back with its request id: pressing Send
        // again is a retry the service can recognise, never a second message.
        m_recipient = m_unsent->recipient;
        m_subject = m_unsent->subject;
        m_draft = m_unsent->draft;
        m_composeRequestID = m_unsent->requestID;
    } else {
        m_recipient.clear();
        // A subject "Report" becomes "Fwd: Report", and the draft opens with two line breaks so
        // there is room to write above the quoted text.
        if (action == QLatin1String("forward")) {
            m_subject = QStringLiteral("Fwd: ") + (message ? message->subject : QString());
            m_draft = QStringLiteral("\n\n--- Forwarded message ---\n") + (message ? message->text : QString());
        } else {
            m_subject.clear();
            m_draft.clear();
        }
        m_composeRequestID = QUuid::createUuid();
    }
    m_composing = true;
    emit changed();
}

void AdminWorkspaceModel::cancelCompose()
{
    // Only closes the composer. A send under way goes on, and the texts stay until the next
    // beginCompose replaces them.
    if (!m_composing)
        return;
    m_composing = false;
    emit changed();
}

QCoro::Task<void> AdminWorkspaceModel::send()
{
    if (!canSend())
        co_return;
    m_sendAttempted = true;
    emit changed();
    // A snapshot taken before the wait: the fields can change meanwhile, but a failed send must be
    // kept with the texts and request id that really went out.
    const UnsentMessage sending{m_composeAction, m_composeMessageID, m_recipient, m_subject, m_draft, m_composeRequestID};
    QPointer<AdminWorkspaceModel> self(this);
    QCoro::Task<bool> acting = m_store.act(sending.action, sending.messageID, sending.draft, sending.recipient,
                                           sending.subject, sending.requestID);
    const bool confirmed = co_await acting;
    if (!self)
        co_return;
    if (confirmed) {
        // With the unsent copy dropped, the next composer for the same action and message starts
        // afresh with a new request id.
        m_unsent.reset();
        m_composing = false;
        m_draft.clear();
        emit changed();
        if (const std::optional<QString> mailboxID = m_store.selectedMailboxID()) {
            QCoro::Task<void> loading = m_store.load(*mailboxID, false);
            co_await loading;
        }
        co_return;
    }
    // Still signed in: the text stays, and Send works again with the same request id. After
    // a sign-out the private state is already gone and stays gone.
    if (m_store.workspace())
        m_unsent = sending;
    m_sendAttempted = false;
    emit changed();
}

QUuid AdminWorkspaceModel::actionRequestID(const QString &mailboxID, const QString &action, const QString &messageID)
{
    // Mailbox, action and message must all match. Archiving a message again after a lost answer
    // reuses the id, while trashing that same message gets a new one.
    for (const UnconfirmedAction &unconfirmed : std::as_const(m_unconfirmedActions)) {
        if (unconfirmed.mailboxID == mailboxID && unconfirmed.action == action && unconfirmed.messageID == messageID)
            return unconfirmed.requestID;
    }
    // A handful is all a person leaves behind; the oldest goes first should that ever grow.
    constexpr qsizetype kept = 64;
    // Removing before appending keeps the list at 64 entries at most: the 65th action pushes out
    // the first.
    if (m_unconfirmedActions.size() >= kept)
        m_unconfirmedActions.removeFirst();
    m_unconfirmedActions.append(UnconfirmedAction{mailboxID, action, messageID, QUuid::createUuid()});
    return m_unconfirmedActions.constLast().requestID;
}

QCoro::Task<void> AdminWorkspaceModel::perform(QString action)
{
    const std::optional<AdminMessage> message = selected();
    if (!message)
        co_return;
    const QUuid requestID = actionRequestID(m_store.selectedMailboxID().value_or(QString()), action, message->id);
    QPointer<AdminWorkspaceModel> self(this);
    QCoro::Task<bool> acting = m_store.act(action, message->id, QString(), QString(), QString(), requestID);
    const bool confirmed = co_await acting;
    // A failed action leaves its entry in the list, so the next try finds the same request id.
    if (!self || !confirmed)
        co_return;
    // Matched by request id and not by position, as other actions may have joined or left the list
    // during the wait.
    m_unconfirmedActions.removeIf([&](const UnconfirmedAction &done) { return done.requestID == requestID; });
    if (const std::optional<QString> mailboxID = m_store.selectedMailboxID()) {
        // Cleared before the reload, since an archived or trashed message may not come back in it.
        setSelectedMessageID(std::nullopt);
        QCoro::Task<void> loading = m_store.load(*mailboxID, false);
        co_await loading;
    }
}

// --- Attachments ---

QCoro::Task<std::optional<QByteArray>> AdminWorkspaceModel::downloadAttachment(QString messageID, QString attachmentID)
{
    QCoro::Task<std::optional<QByteArray>> fetching = m_store.attachment(messageID, attachmentID);
    std::optional<QByteArray> bytes = co_await fetching;
    // No member is used after the wait, so no check that the model still exists is needed here.
    co_return bytes;
}

void AdminWorkspaceModel::attachmentSaveFailed() { m_store.setErrorMessage(saveFailedSentence); }

} // namespace pelmar
