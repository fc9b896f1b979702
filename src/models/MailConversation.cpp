// The messages of one thread of one account, oldest first, and the grouping of a flat
// message list into conversations for the list and the unread count.
#include "models/MailConversation.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace pelmar {

namespace {

QString conversationKey(const QString &accountID, const QString &threadID)
{
    return accountID + QLatin1Char('|') + threadID;
}

// A conversation's account and thread, viewing the texts of a message that outlives the
// grouping: grouping a long list then builds and frees no key text per message.
struct ThreadOf
{
    QStringView accountID;
    QStringView threadID;

    explicit ThreadOf(const MailMessage &message) : accountID(message.accountID), threadID(message.threadID) {}
    bool operator==(const ThreadOf &other) const
    {
        return accountID == other.accountID && threadID == other.threadID;
    }
};

size_t qHash(const ThreadOf &key, size_t seed = 0) noexcept { return qHashMulti(seed, key.accountID, key.threadID); }

// Messages grouped by account and thread, each group in input order, groups in order
// of first appearance.
QList<QList<MailMessage>> groupsOf(const QList<MailMessage> &messages)
{
    QList<QList<MailMessage>> groups;
    QHash<ThreadOf, qsizetype> indexByKey;
    for (const MailMessage &message : messages) {
        const ThreadOf key(message);
        auto it = indexByKey.constFind(key);
        if (it == indexByKey.constEnd()) {
            it = indexByKey.insert(key, groups.size());
            groups.append(QList<MailMessage>());
        }
        groups[*it].append(message);
    }
    return groups;
}

} // namespace

QString MailConversation::id() const
{
    return conversationKey(accountID, threadID);
}

QList<MailConversation> MailConversation::grouped(const QList<MailMessage> &messages)
{
    QList<MailConversation> conversations;
    for (QList<MailMessage> &group : groupsOf(messages)) {
        std::stable_sort(group.begin(), group.end(), [](const MailMessage &a, const MailMessage &b) {
            return a.receivedAt < b.receivedAt;
        });
        MailConversation conversation;
        conversation.accountID = group.first().accountID;
        conversation.threadID = group.first().threadID;
        conversation.messages = std::move(group);
        conversations.append(std::move(conversation));
    }
    std::stable_sort(conversations.begin(), conversations.end(), [](const MailConversation &a, const MailConversation &b) {
        return a.messages.last().receivedAt > b.messages.last().receivedAt;
    });
    return conversations;
}

QList<MailMessage> MailConversation::conversationRows(const QList<MailMessage> &messages)
{
    struct Group
    {
        qsizetype newest;
        bool anyUnread;
    };
    QList<Group> groups;
    groups.reserve(messages.size());
    QHash<ThreadOf, qsizetype> indexByKey;
    indexByKey.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const MailMessage &message = messages.at(i);
        const ThreadOf key(message);
        const auto it = indexByKey.constFind(key);
        if (it == indexByKey.constEnd()) {
            indexByKey.insert(key, groups.size());
            groups.append(Group{i, message.isUnread});
            continue;
        }
        Group &group = groups[*it];
        // As in grouped(): among equal dates the later message in the list is the newest.
        if (!(message.receivedAt < messages.at(group.newest).receivedAt))
            group.newest = i;
        group.anyUnread = group.anyUnread || message.isUnread;
    }
    std::stable_sort(groups.begin(), groups.end(), [&messages](const Group &a, const Group &b) {
        return messages.at(a.newest).receivedAt > messages.at(b.newest).receivedAt;
    });
    QList<MailMessage> rows;
    rows.reserve(groups.size());
    for (const Group &group : std::as_const(groups)) {
        rows.append(messages.at(group.newest));
        rows.last().isUnread = group.anyUnread;
    }
    return rows;
}

int MailConversation::unreadCount(const QList<MailMessage> &messages)
{
    QSet<ThreadOf> unreadConversations;
    for (const MailMessage &message : messages) {
        if (message.isUnread)
            unreadConversations.insert(ThreadOf(message));
    }
    return int(unreadConversations.size());
}

size_t qHash(const MailConversation &conversation, size_t seed) noexcept
{
    return qHashMulti(seed, conversation.accountID, conversation.threadID, conversation.messages);
}

} // namespace pelmar
