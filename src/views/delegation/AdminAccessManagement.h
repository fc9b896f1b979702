// The owner's admins and invitations as a plain state: set-up and membership reads, revoking
// an invitation, editing one admin's levels and revoking all of an admin's access.
#pragma once

#include "models/delegation/AdminMembershipList.h"
#include "models/delegation/AdminSetupStatus.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace pelmar {

class AccountStore;

class AdminAccessManagement : public QObject
{
    Q_OBJECT
public:
    static inline const QString checkingSentence = QStringLiteral("Checking admin service\u2026");
    static inline const QString unavailableSentence = QStringLiteral("Admin setup unavailable.");
    static inline const QString notConfirmedSentence = QStringLiteral("Admin change was not confirmed.");

    explicit AdminAccessManagement(AccountStore &store, QObject *parent = nullptr);

    const std::optional<AdminSetupStatus> &setup() const { return m_setup; }
    const QString &status() const { return m_status; }
    bool busy() const { return m_busy; }
    const std::optional<AdminMembershipList> &members() const { return m_members; }
    QList<AdminMembership> activeMembers() const;
    const std::optional<AdminMembership> &editingMember() const { return m_editingMember; }
    const QMap<QString, AdminMailboxAccess> &editedPermissions() const { return m_editedPermissions; }
    const std::optional<AdminMembership> &revokingMember() const { return m_revokingMember; }
    bool confirmRevocation() const { return m_confirmRevocation; }
    // The sentence of the last failed save, shown in the Permissions sheet, which covers
    // the status line beneath it.
    const std::optional<QString> &permissionsError() const { return m_permissionsError; }

    // Only invitations still on their way may be revoked.
    static bool canRevoke(const AdminInvitationStatus &invitation);
    QString revocationTitle() const;
    static QString revokedSentence(const QString &email);

    // ---- Operations (never throw; failures end in the status line) ----
    QCoro::Task<void> refresh();
    QCoro::Task<void> revoke(QString invitationID);
    void startRefresh();
    void startRevoke(const QString &invitationID);

    void openPermissions(const AdminMembership &member);
    void cancelPermissions();
    AdminMailboxAccess editedLevel(const QString &mailboxID) const;
    void setEditedLevel(const QString &mailboxID, AdminMailboxAccess level);
    void save();

    void askToRevokeAll(const AdminMembership &member);
    void setConfirmRevocation(bool shown);
    void confirmRevokeAll();

signals:
    void changed();

private:
    QCoro::Task<void> saveTask(AdminMembership member);
    QCoro::Task<void> revokeAllTask(AdminMembership member);
    void setBusy(bool busy);
    void setStatus(const QString &status);

    AccountStore &m_store;
    std::optional<AdminSetupStatus> m_setup;
    QString m_status = checkingSentence;
    bool m_busy = false;
    std::optional<AdminMembershipList> m_members;
    std::optional<AdminMembership> m_editingMember;
    QMap<QString, AdminMailboxAccess> m_editedPermissions;
    std::optional<AdminMembership> m_revokingMember;
    bool m_confirmRevocation = false;
    std::optional<QString> m_permissionsError;
};

} // namespace pelmar
