// The Drafts mailbox's list column: the hint, then the selected account's drafts as cards,
// newest first; a click opens one in the composer, the context menu opens or deletes it.
#pragma once

#include "views/outbox/DraftsListModel.h"

#include <QStyledItemDelegate>
#include <QWidget>

class QListView;
class QMenu;
class QStackedWidget;
class QTimer;

namespace pelmar {

class ContentUnavailableView;
class MailStore;

class DraftRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class DraftsView : public QWidget
{
    Q_OBJECT
public:
    explicit DraftsView(MailStore &store, QWidget *parent = nullptr);

    QString navigationTitle() const;
    const DraftsListModel &model() const { return m_model; }
    QListView *listView() const { return m_list; }
    QMenu *contextMenuForRow(int row);

signals:
    void navigationTitleChanged(const QString &title);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void open(int row);

    MailStore &m_store;
    DraftsListModel m_model;
    QStackedWidget *m_content;
    ContentUnavailableView *m_empty;
    QListView *m_list;
    QTimer *m_ticker;
};

} // namespace pelmar
