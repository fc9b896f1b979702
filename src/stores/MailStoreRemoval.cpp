// Taking one message out of the local state once it left its mailbox: its list, its
// cached row, the search results and the reader, with the focus moved to its successor.
#include "stores/MailStore.h"

namespace pelmar {

void MailStore::removeLocally(const MailMessage &message, const QString &accountID, MailboxKind mailbox)
{
    // Copies: the arguments may live in the lists changed below.
    const QString messageID = message.id;
    const QString owner = accountID;

    // Step 1.
    scheduleCountRefresh(owner);

    // Step 2: the message leaves the label being shown.
    if (m_selectedUserLabelID && m_selectedAccountID == owner && mailbox == m_selectedMailbox) {
        const QString labelID = *m_selectedUserLabelID;
        removeLabelMessageLocally(message, owner, labelID);
        return;
    }

    // Step 3. Matched by account and id, not by every field: the row handed in may carry
    // flags changed since (a conversation row's unread flag), and the message must still go.
    QList<MailMessage> list = messages(owner, mailbox);
    qsizetype position = -1;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).id == messageID && list.at(i).accountID == owner) {
            position = i;
            break;
        }
    }
    if (position < 0)
        return;

    // Step 4.
    list.removeAt(position);
    setMessages(list, owner, mailbox);

    // Step 5: the cached row goes later, on the cache's thread; failures leave it there.
    if (m_mailCache) {
        const auto removing = [](QPointer<MailStore> store, QString messageID, QString accountID,
                                 MailboxKind mailbox) -> QCoro::Task<void> {
            if (!store || !store->m_mailCache)
                co_return;
            try {
                auto deleting = store->m_mailCache->remove(messageID, accountID, mailbox);
                co_await deleting;
            } catch (...) {
            }
        };
        startTask(removing(QPointer<MailStore>(this), messageID, owner, mailbox));
    }

    // Step 6: assigned again even when unchanged.
    std::optional<QList<MailMessage>> results = m_searchResults;
    if (results)
        results->removeIf([&](const MailMessage &m) { return m.id == messageID && m.accountID == owner; });
    setSearchResults(results);

    // Step 7.
    QList<MailMessage> conversation = m_conversationMessages;
    if (conversation.removeIf([&](const MailMessage &m) { return m.id == messageID && m.accountID == owner; }) > 0)
        setConversationMessages(conversation);

    // Step 8: the focus moves within the removed message's own list.
    const std::optional<MessageKey> next = list.isEmpty()
        ? std::nullopt
        : std::optional<MessageKey>(MessageKey::of(list.at(std::min(position, list.size() - 1))));
    setSelectedMessageID(next);

    // Step 9.
    QSet<MessageKey> selected = m_selectedMessageIDs;
    selected.remove(MessageKey{owner, messageID});
    if (selected.isEmpty() && next)
        selected.insert(*next);
    setSelectedMessageIDs(selected);

    // Step 10.
    beginLoadingConversation(selectedMessage());
}

} // namespace pelmar
