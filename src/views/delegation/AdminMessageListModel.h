// The admin window's message list: a list model over the store's messages (subject, sender,
// snippet, unread) and the delegate that paints a row; the received date is not shown.
#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>

namespace pelmar {

class AdminWorkspaceStore;

class AdminMessageListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { idRole = Qt::UserRole + 1, subjectRole, fromRole, snippetRole, unreadRole };

    explicit AdminMessageListModel(AdminWorkspaceStore &store, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // The row of the message with that id, or -1.
    int row(const QString &id) const;

private:
    void storeMessagesChanged();

    AdminWorkspaceStore &m_store;
    int m_count = 0;
};

class AdminMessageRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The snippet as painted: at most two lines of `width`.
    static QStringList snippetLines(const QString &snippet, const QFont &font, qreal width);
};

} // namespace pelmar
