// The rows of the message list as an item model over the store's conversation rows, narrowed
// by the list's filter and search text. Each store change is applied as the smallest set of
// removals, insertions, moves and data changes, never as a reset, so the view keeps its
// scroll position and selection.
#pragma once

#include "models/AIMessageInsights.h"
#include "models/MailMessage.h"
#include "models/MessageKey.h"

#include <QAbstractListModel>
#include <QHash>

#include <optional>

namespace pelmar {

class InboxModel;

class MessageListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit MessageListModel(InboxModel &inbox, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row of a message, or -1.
    int rowOf(const MessageKey &message) const;
    std::optional<MessageKey> messageKey(int row) const;

    // Brings the rows in line with the store; called on every change the list model reports.
    void sync();
    // True while sync() removes, inserts or moves rows: a selection change the view sees
    // then comes from the rows, not from the user.
    bool isApplyingStoreChange() const { return m_applyingStoreChange; }

private:
    // What one row shows: the message and the values the list adds from the store.
    struct Row
    {
        MailMessage message;
        std::optional<QString> accountName;
        std::optional<AIPriority> priority;
        int mailbox = 0;
        bool showsAccount = false;
    };
    // The rows for `messages`, reusing the current row of every message that did not change
    // while the accounts and insights stayed the same.
    QList<Row> rowsFor(const QList<MailMessage> &messages);
    static bool sameRow(const Row &a, const Row &b);
    static bool sameMessage(const MailMessage &a, const MailMessage &b);
    // When `messages` lists the rows' messages in the rows' order: the changed rows are
    // written in place and announced, and true.
    bool updateInPlace(const QList<MailMessage> &messages);
    QHash<QString, QString> accountNames() const;
    void rebuildIndex();

    InboxModel &m_inbox;
    // The rows as last published to the view; the diff against the store needs them.
    QList<Row> m_rows;
    // Row of every message in m_rows.
    QHash<MessageKey, int> m_rowByKey;
    // Set when m_rows holds one message twice (a provider's page may): the rows are then
    // replaced whole, since moves cannot tell the copies apart.
    bool m_rowsRepeatAKey = false;
    // The generation of the filtered rows the rows were made from: when the next change
    // hands over the same generation and nothing the rows add changed, there is no work.
    quint64 m_sourceGeneration = 0;
    // Set when the accounts, the AI insights or the scope change: every row's additions are
    // looked up again.
    bool m_additionsStale = true;
    // Each account's name as the rows last showed it.
    QHash<QString, QString> m_accountNames;
    bool m_applyingStoreChange = false;
};

} // namespace pelmar
