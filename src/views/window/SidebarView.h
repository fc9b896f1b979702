// The left column of the main window: the sidebar's rows in a list, the tips banner and the
// add-account menu, with the rename, label, set-up sheets and the label deletion confirmation
// presented from the model's requests.
#pragma once

#include "models/MailProvider.h"

#include <QWidget>

#include <functional>
#include <optional>

class QDialog;
class QListView;
class QMessageBox;
class QToolButton;

namespace pelmar {

class MailStore;
class SidebarModel;
class WindowSheet;

class SidebarView : public QWidget
{
    Q_OBJECT
public:
    // Builds the IMAP set-up form for a provider (an existing account id when editing); the
    // form belongs to the settings views and is handed in by the window.
    using AccountSetupFactory =
        std::function<QDialog *(MailStore &, MailProvider, std::optional<QString> existingAccountID, QWidget *anchor)>;

    SidebarView(MailStore &store, AccountSetupFactory accountSetup, QWidget *parent = nullptr);
    ~SidebarView() override;

    SidebarModel &model() const { return *m_model; }
    QListView *list() const { return m_list; }
    QToolButton *addAccountButton() const { return m_addAccount; }
    WindowSheet *renameSheet() const { return m_renameSheet; }
    WindowSheet *labelSheet() const { return m_labelSheet; }
    WindowSheet *setupSheet() const { return m_setupSheet; }
    QMessageBox *deleteLabelConfirmation() const;
    // Puts `footer` at the very foot of the column, below the add-account button.
    void setFooter(QWidget *footer);

private:
    void syncRequests();
    void showContextMenu(const QPoint &position);

    MailStore &m_store;
    SidebarModel *m_model;
    QListView *m_list;
    QToolButton *m_addAccount;
    QWidget *m_tips;
    WindowSheet *m_renameSheet;
    WindowSheet *m_labelSheet;
    WindowSheet *m_setupSheet;
    class DeleteConfirmation;
    DeleteConfirmation *m_deleteConfirmation;
};

} // namespace pelmar
