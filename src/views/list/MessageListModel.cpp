// Message list rows: derived from the store on each change and applied as fine-grained edits.
#include "views/list/MessageListModel.h"

#include "views/list/InboxModel.h"
#include "views/list/MessageListRoles.h"

#include "stores/MailStore.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

namespace pelmar {

MessageListModel::MessageListModel(InboxModel &inbox, QObject *parent) : QAbstractListModel(parent), m_inbox(inbox)
{
    m_rows = currentRows();
    connect(&inbox, &InboxModel::changed, this, &MessageListModel::sync);
}

int MessageListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QHash<int, QByteArray> MessageListModel::roleNames() const { return messageListRoleNames(); }

int MessageListModel::rowOf(const QString &messageID) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).message.id == messageID)
            return i;
    }
    return -1;
}

QString MessageListModel::messageID(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).message.id : QString();
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    const MailMessage &m = row.message;
    switch (role) {
    case MessageRole:
        return QVariant::fromValue(m);
    case MessageIDRole:
        return m.id;
    case AccountIDRole:
        return m.accountID;
    case SenderRole:
    case Qt::DisplayRole:
        return m.sender;
    case RecipientsRole:
        return QStringList(m.recipients);
    case SubjectRole:
        return m.subject;
    case PreviewRole:
        return m.preview;
    case ReceivedAtRole:
        return m.receivedAt.toQDateTime();
    case IsUnreadRole:
        return m.isUnread;
    case IsStarredRole:
        return m.isStarred;
    case MailboxRole:
        return row.mailbox;
    case AccountNameRole:
        return row.accountName ? QVariant(*row.accountName) : QVariant();
    case ShowsAccountRole:
        return row.showsAccount;
    case PriorityRole:
        return row.priority ? QVariant(rawValue(*row.priority)) : QVariant();
    default:
        return {};
    }
}

QList<MessageListModel::Row> MessageListModel::currentRows() const
{
    MailStore &store = m_inbox.store();
    const QList<MailMessage> messages = m_inbox.filteredMessages();
    const int mailbox = int(store.selectedMailbox());
    const bool unified = store.isUnifiedInboxSelected();
    QList<Row> rows;
    rows.reserve(messages.size());
    for (const MailMessage &message : messages) {
        Row row;
        row.message = message;
        if (const auto account = store.account(message))
            row.accountName = account->displayName;
        if (const auto insights = store.insights(message))
            row.priority = insights->priority;
        row.mailbox = mailbox;
        row.showsAccount = unified;
        rows.append(std::move(row));
    }
    return rows;
}

void MessageListModel::sync()
{
    const QList<Row> next = currentRows();
    QSet<QString> nextIDs;
    nextIDs.reserve(next.size());
    for (const Row &row : next)
        nextIDs.insert(row.message.id);

    // 1. Remove the rows that are gone, in contiguous runs from the end.
    for (int i = int(m_rows.size()) - 1; i >= 0;) {
        if (nextIDs.contains(m_rows.at(i).message.id)) {
            --i;
            continue;
        }
        int first = i;
        while (first > 0 && !nextIDs.contains(m_rows.at(first - 1).message.id))
            --first;
        beginRemoveRows(QModelIndex(), first, i);
        m_rows.remove(first, i - first + 1);
        endRemoveRows();
        i = first - 1;
    }

    // 2. Walk the new order: insert what is new, move what moved, refresh what changed.
    QSet<QString> present;
    for (const Row &row : m_rows)
        present.insert(row.message.id);
    for (int i = 0; i < next.size(); ++i) {
        const Row &wanted = next.at(i);
        if (i < m_rows.size() && m_rows.at(i).message.id == wanted.message.id) {
            if (!(m_rows.at(i) == wanted)) {
                m_rows[i] = wanted;
                emit dataChanged(index(i), index(i));
            }
            continue;
        }
        if (!present.contains(wanted.message.id)) {
            int last = i;
            while (last + 1 < next.size() && !present.contains(next.at(last + 1).message.id)
                   && !(last + 1 < m_rows.size() && m_rows.at(last + 1).message.id == next.at(last + 1).message.id))
                ++last;
            beginInsertRows(QModelIndex(), i, last);
            for (int k = i; k <= last; ++k) {
                m_rows.insert(k, next.at(k));
                present.insert(next.at(k).message.id);
            }
            endInsertRows();
            i = last;
            continue;
        }
        int from = i + 1;
        while (from < m_rows.size() && m_rows.at(from).message.id != wanted.message.id)
            ++from;
        beginMoveRows(QModelIndex(), from, from, QModelIndex(), i);
        m_rows.move(from, i);
        endMoveRows();
        if (!(m_rows.at(i) == wanted)) {
            m_rows[i] = wanted;
            emit dataChanged(index(i), index(i));
        }
    }
}

} // namespace pelmar
