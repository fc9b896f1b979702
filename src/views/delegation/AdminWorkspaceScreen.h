// The admin window's workspace screen: the toolbar (Refresh and the actions the mailbox's
// level allows), the sidebar of folders and mailboxes, the message list and the reader.
#pragma once

#include "models/delegation/AdminMailbox.h"
#include "views/delegation/AdminWorkspaceModel.h"

#include <QHash>
#include <QWidget>

class QComboBox;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace pelmar {

class AdminMessageListModel;
class AdminMessageReader;
class SerialWorker;

class AdminWorkspaceScreen : public QWidget
{
    Q_OBJECT
public:
    AdminWorkspaceScreen(AdminWorkspaceModel &model, SerialWorker &fileWorker, QWidget *parent = nullptr);

    AdminMessageReader *reader() const { return m_reader; }

signals:
    void signOutRequested();

private:
    void refresh();
    void rebuildMailboxes();
    void syncListSelection();

    AdminWorkspaceModel &m_model;
    QLabel *m_owner;
    QComboBox *m_folder;
    QVBoxLayout *m_mailboxBox;
    QList<QPair<QPushButton *, AdminMailboxAccess>> m_mailboxButtons;
    QList<AdminMailbox> m_shownMailboxes;
    QStackedWidget *m_listStack;
    QListView *m_list;
    AdminMessageListModel *m_listModel;
    QPushButton *m_loadMore;
    AdminMessageReader *m_reader;
    QToolButton *m_refresh;
    QHash<AdminWorkspaceModel::Action, QToolButton *> m_actions;
    bool m_syncingSelection = false;
};

} // namespace pelmar
