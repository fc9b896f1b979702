// The message list: the middle column of the main window. Search row, filter pills,
// stepping buttons and "Compose", the counts line, a hint, the rows (one model, one
// painting delegate) and the unread and paging blocks under them. It reads the store
// through its InboxModel and never keeps mail of its own.
#pragma once

#include "views/list/InboxModel.h"

#include <QAbstractButton>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace pelmar {

class ContentUnavailableView;
class MailStore;
class MessageListModel;
class MessageRowDelegate;
class PelmarPill;

// The square stepping buttons beside the pills: a bold arrow on a light-blue rounded tile.
class NavigationButton : public QAbstractButton
{
    Q_OBJECT
public:
    NavigationButton(const QString &symbol, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
};

class InboxView : public QWidget
{
    Q_OBJECT
public:
    explicit InboxView(MailStore &store, QWidget *parent = nullptr);
    ~InboxView() override;

    InboxModel &model() { return m_model; }
    MessageListModel &listModel() { return *m_list; }
    QListView *listView() const { return m_listView; }
    // The title the window shows for the list.
    QString navigationTitle() const;

signals:
    void navigationTitleChanged(const QString &title);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildSearchRow();
    QWidget *buildControlsRow();
    QWidget *buildPagingBlock();
    void refresh();
    void syncSelectionFromStore();
    void selectionChangedByUser();
    void updateControlsForm();
    void showContextMenu(const QPoint &position);

    MailStore &m_store;
    InboxModel m_model;
    MessageListModel *m_list = nullptr;
    MessageRowDelegate *m_delegate = nullptr;
    bool m_applyingStoreSelection = false;
    // The focused message the list last scrolled to.
    std::optional<MessageKey> m_revealedMessageID;
    bool m_compact = false;

    QLineEdit *m_searchField = nullptr;
    QToolButton *m_operatorMenu = nullptr;
    QToolButton *m_clearButton = nullptr;
    QPushButton *m_searchButton = nullptr;
    QWidget *m_searchProgress = nullptr;
    PelmarPill *m_allPill = nullptr;
    PelmarPill *m_unreadPill = nullptr;
    NavigationButton *m_previous = nullptr;
    NavigationButton *m_next = nullptr;
    QPushButton *m_compose = nullptr;
    QWidget *m_controls = nullptr;
    QLabel *m_selectedCount = nullptr;
    QLabel *m_count = nullptr;
    QWidget *m_hint = nullptr;
    QStackedWidget *m_content = nullptr;
    ContentUnavailableView *m_noAccount = nullptr;
    QWidget *m_loading = nullptr;
    QLabel *m_loadingLabel = nullptr;
    QListView *m_listView = nullptr;
    ContentUnavailableView *m_empty = nullptr;
    QString m_emptyKey;
    QWidget *m_unreadFailure = nullptr;
    QLabel *m_unreadError = nullptr;
    QWidget *m_unreadProgress = nullptr;
    QWidget *m_paging = nullptr;
    QPushButton *m_pagingButton = nullptr;
    QWidget *m_pagingProgress = nullptr;
};

} // namespace pelmar
