// The owner's sheet of admins and invitations, with the Permissions sheet of one admin and
// the revoke-all confirmation. It draws AdminAccessManagement and calls its operations.
#pragma once

#include "models/MailAccount.h"
#include "models/delegation/AdminPermissionDraft.h"
#include "views/delegation/AdminAccessManagement.h"

#include <QDialog>
#include <QPointer>

class QLabel;
#include <QMessageBox>
class QPushButton;
class QVBoxLayout;

namespace pelmar {

class AccountStore;
class WindowSheet;

class AdminAccessManagementView : public QDialog
{
    Q_OBJECT
public:
    static constexpr int sheetWidth = 650;
    static constexpr int sheetHeight = 680;

    // `accounts` and `draft` are handed in and not read.
    AdminAccessManagementView(QList<MailAccount> accounts, AdminPermissionDraft &draft, AccountStore &store,
                              QWidget *parent = nullptr);

    AdminAccessManagement &management() const { return *m_management; }
    WindowSheet *permissionsSheet() const { return m_permissionsSheet; }
    QMessageBox *revocationDialog() const { return m_confirmation; }

protected:
    void reject() override;

private:
    void redraw();
    void rebuildLists();
    void syncConfirmation();

    AdminAccessManagement *m_management;
    QWidget *m_lists;
    QVBoxLayout *m_listLayout;
    QLabel *m_status;
    QPushButton *m_check;
    QPushButton *m_close;
    WindowSheet *m_permissionsSheet;
    QPointer<QMessageBox> m_confirmation;
    QString m_listsKey;
};

// The Permissions sheet of one admin: a picker per hosted mailbox over the edited levels.
class AdminMemberPermissionsSheet : public QDialog
{
    Q_OBJECT
public:
    AdminMemberPermissionsSheet(AdminAccessManagement &management, QWidget *parent = nullptr);

private:
    void redraw();

    AdminAccessManagement &m_management;
    QLabel *m_error;
    QPushButton *m_save;
    QList<QWidget *> m_pickers;
};

} // namespace pelmar
