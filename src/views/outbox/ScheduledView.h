// The Scheduled mailbox's list column: the hint, then one list with the selected account's
// scheduled sends and its follow-up reminders; each item is cancelled from its context menu.
#pragma once

#include "views/outbox/ScheduledListModel.h"

#include <QStyledItemDelegate>
#include <QWidget>

class QListView;
class QMenu;

namespace pelmar {

class MailStore;

class ScheduledRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class ScheduledView : public QWidget
{
    Q_OBJECT
public:
    explicit ScheduledView(MailStore &store, QWidget *parent = nullptr);

    QString navigationTitle() const { return QStringLiteral("Scheduled"); }
    const ScheduledListModel &model() const { return m_model; }
    QListView *listView() const { return m_list; }
    // The context menu of an item row, not yet shown; null for headers and empty texts.
    QMenu *contextMenuForRow(int row);

private:
    MailStore &m_store;
    ScheduledListModel m_model;
    QListView *m_list;
};

} // namespace pelmar
