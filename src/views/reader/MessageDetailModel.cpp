// The reader's focus, displayed message and opening task.
#include "views/reader/MessageDetailModel.h"


#include "stores/MailStore.h"

namespace pelmar {

// Folds the store's many change signals into one queued changed() and keeps the key of the
// conversation message that has the focus. A store signal leads to selectionMaybeChanged(), which
// while the reader is active opens a newly selected message: the previous open is told to stop,
// the focus moves, and an unread message starts being marked read. A new conversation list also
// corrects the focus at once, ahead of the queued pass. Messages are not cached here; the getters
// look them up in the store on each call.
MessageDetailModel::MessageDetailModel(MailStore &store, QObject *parent) : QObject(parent), m_store(store)
{
    // The store announces a list before it invalidates its memoised rows, and one
    // operation announces several lists: read them once, after the announcements.
    const auto selection = [this] {
        // When one operation raises three signals, the first posts the queued call and the other
        // two return here, so the listeners redraw once.
        if (m_changePending)
            return;
        m_changePending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the pass runs, so a store signal raised during it posts another
                // pass instead of being lost.
                m_changePending = false;
                selectionMaybeChanged();
            },
            Qt::QueuedConnection);
    };
    for (auto signal : {&MailStore::selectedMessageIDChanged, &MailStore::messagesByAccountChanged,
                        &MailStore::sentMessagesByAccountChanged, &MailStore::messagesByMailboxKeyChanged,
                        &MailStore::snoozedMessagesChanged, &MailStore::searchResultsChanged,
                        &MailStore::selectedAccountIDChanged, &MailStore::isUnifiedInboxSelectedChanged,
                        &MailStore::selectedMailboxChanged, &MailStore::selectedUserLabelIDChanged,
                        &MailStore::accountsChanged, &MailStore::isLoadingConversationChanged,
                        &MailStore::aiInsightsByConversationChanged, &MailStore::aiProcessingConversationIDsChanged,
                        &MailStore::aiKeyIsConfiguredChanged, &MailStore::isLoadingChanged,
                        &MailStore::composeModeChanged, &MailStore::openingAttachmentKeysChanged})
        connect(&store, signal, this, selection);
    connect(&store, &MailStore::conversationMessagesChanged, this, [this, selection] {
        // Runs directly, not queued, so the focus already fits the new list when changed() goes
        // out.
        conversationChanged();
        selection();
    });
}

MessageDetailModel::~MessageDetailModel()
{
    // The task is only asked to stop; nothing here waits for it to end.
    if (m_openStop)
        m_openStop->requestStop();
}

std::optional<MailMessage> MessageDetailModel::selectedMessage() const { return m_store.selectedMessage(); }

std::optional<MailMessage> MessageDetailModel::focusedMessage() const
{
    if (!m_focusedMessageID)
        return std::nullopt;
    for (const MailMessage &message : m_store.conversationMessages()) {
        // The focus is a key matched against the current list, so the caller gets the message's
        // latest state, and nothing once it has left the conversation.
        if (m_focusedMessageID->matches(message))
            return message;
    }
    return std::nullopt;
}

std::optional<MailMessage> MessageDetailModel::displayedMessage() const
{
    if (auto focused = focusedMessage())
        return focused;
    if (!m_store.conversationMessages().isEmpty())
        return m_store.conversationMessages().last();
    return selectedMessage();
}

QString MessageDetailModel::conversationCountText() const
{
    const qsizetype count = m_store.conversationMessages().size();
    // An empty conversation counts as one message, because the selected message is still
    // displayed: 0 and 1 give "1 message", 3 gives "3 messages in this conversation".
    if (count < 2)
        return QStringLiteral("1 message");
    return QString::number(count) + QStringLiteral(" messages in this conversation");
}

QString MessageDetailModel::conversationCountSymbol() const
{
    return m_store.conversationMessages().size() < 2 ? QStringLiteral("envelope")
                                                      : QStringLiteral("bubble.left.and.bubble.right");
}

bool MessageDetailModel::showsPicker() const
{
    // Loading shows the picker even while the list holds no message or a single one.
    return m_store.isLoadingConversation() || m_store.conversationMessages().size() > 1;
}

std::optional<MessageKey> MessageDetailModel::pickerSelectedID() const
{
    if (m_focusedMessageID)
        return m_focusedMessageID;
    const auto selected = selectedMessage();
    return selected ? std::optional<MessageKey>(MessageKey::of(*selected)) : std::nullopt;
}

std::optional<MessageDetailModel::AccountBadge> MessageDetailModel::accountBadge() const
{
    if (!m_store.isUnifiedInboxSelected())
        return std::nullopt;
    const auto selected = selectedMessage();
    if (!selected)
        return std::nullopt;
    const auto account = m_store.account(*selected);
    if (!account)
        return std::nullopt;
    return AccountBadge{account->displayName, account->email};
}

void MessageDetailModel::choose(const MailMessage &message)
{
    m_focusedMessageID = MessageKey::of(message);
    emit changed();
}

void MessageDetailModel::setActive(bool active)
{
    // A repeated call must not reach the reset of m_openedID below, or the same message would be
    // opened again.
    if (active == m_active)
        return;
    m_active = active;
    // Coming back on screen opens the selected message afresh.
    m_openedID.reset();
    if (!active) {
        // The stop has to be requested before the source is dropped, since afterwards no later
        // open could reach the running task.
        if (m_openStop)
            m_openStop->requestStop();
        m_openStop.reset();
        // Nothing to redraw off screen; the reader is hidden as its window is torn down,
        // and rebuilding its cards then would add widgets to a window being destroyed.
        return;
    }
    selectionMaybeChanged();
}

void MessageDetailModel::selectionMaybeChanged()
{
    if (m_active) {
        const auto selected = selectedMessage();
        const std::optional<MessageKey> id = selected ? std::optional<MessageKey>(MessageKey::of(*selected)) : std::nullopt;
        // Keys are compared, not messages, so a change within the selected message, such as its
        // unread flag, does not open it again.
        if (id != m_openedID) {
            // An empty selection is recorded too; once a pass has seen it, selecting the same
            // message again counts as a new opening.
            m_openedID = id;
            if (selected)
                open(*selected);
        }
    }
    // Sent even when the selection is the same, because the listeners also draw accounts, loading
    // state and other store data.
    emit changed();
}

void MessageDetailModel::open(const MailMessage &message)
{
    if (m_openStop)
        m_openStop->requestStop();
    // Each open gets its own source, so stopping the previous one cannot cancel this one.
    m_openStop = std::make_unique<StopSource>();
    m_focusedMessageID = MessageKey::of(message);
    if (message.isUnread)
        startTask(m_store.markAsRead(message, m_openStop->token()));
}

void MessageDetailModel::conversationChanged()
{
    const QList<MailMessage> &conversation = m_store.conversationMessages();
    // An empty list leaves the focus key in place; focusedMessage() finds nothing until a filled
    // list arrives.
    if (conversation.isEmpty())
        return;
    // A focus that is still in the list stays. With the focus on B, a change from A, B to A, B, C
    // keeps B, while a change to C, D moves it to D.
    if (m_focusedMessageID) {
        for (const MailMessage &message : conversation) {
            if (m_focusedMessageID->matches(message))
                return;
        }
    }
    m_focusedMessageID = MessageKey::of(conversation.last());
}

} // namespace pelmar
