// The messages of one thread of one account, oldest first, and the grouping of a flat
// message list into conversations for the list and the unread count.
#pragma once

#include "models/MailMessage.h"

namespace pelmar {

struct MailConversation
{
    QString accountID;
    QString threadID;
    QList<MailMessage> messages;

    // accountID "|" threadID; also the key of the conversation's AI insights.
    QString id() const;

    // Newest conversation first; messages of different accounts never share one.
    static QList<MailConversation> grouped(const QList<MailMessage> &messages);
    // One row per conversation, in the order of grouped(): a copy of the conversation's
    // newest message, unread when any of its messages is. Only the rows are copied, so a
    // list of thousands costs a hash lookup per message.
    static QList<MailMessage> conversationRows(const QList<MailMessage> &messages);
    // Conversations holding at least one unread message.
    static int unreadCount(const QList<MailMessage> &messages);

    friend bool operator==(const MailConversation &, const MailConversation &) = default;
};

size_t qHash(const MailConversation &conversation, size_t seed = 0) noexcept;

} // namespace pelmar
