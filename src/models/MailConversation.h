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
    // Conversations holding at least one unread message.
    static int unreadCount(const QList<MailMessage> &messages);

    friend bool operator==(const MailConversation &, const MailConversation &) = default;
};

size_t qHash(const MailConversation &conversation, size_t seed = 0) noexcept;

} // namespace pelmar
