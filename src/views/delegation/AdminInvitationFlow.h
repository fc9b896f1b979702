// The owner's invitation of one admin as a plain state: the stages, the pure rules that pick
// the next stage, and the runner through which every network step goes (token and stop source).
#pragma once

#include "models/MailAccount.h"
#include "models/delegation/AdminInvitationRequest.h"
#include "models/delegation/AdminPermissionDraft.h"
#include "models/delegation/AdminSetupStatus.h"
#include "platform/Async.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace pelmar {

class AccountStore;

namespace AdminInvitation {

enum class Stage { person, permissions, review, security, returnFromSecurity, connection, send, done };

inline const QString updateNeededSentence =
    QStringLiteral("The admin service needs an update. Please try again shortly. Your invitation has not been sent.");
// A sign-in whose password the service refused leaves the store's old token in place: the
// flow must not go on with it.
inline const QString rejectedPasswordSentence =
    QStringLiteral("Please log in again with your Pelmar account email and password.");
inline const QString notConnectedSentence =
    QStringLiteral("Some selected mailboxes are not connected yet. Choose Back and try again.");

QString levelTitle(AdminMailboxAccess level);
QString levelDescription(AdminMailboxAccess level);

// The accounts offered on the permissions stage: every non-demo account, in order.
QList<MailAccount> listedAccounts(const QList<MailAccount> &accounts);
bool isShareable(const MailAccount &account);
AdminMailboxAccess levelOf(const AdminPermissionDraft &draft, const QString &accountID);
QList<MailAccount> selectedAccounts(const QList<MailAccount> &accounts, const AdminPermissionDraft &draft);
std::optional<MailAccount> nextConnection(const QList<MailAccount> &accounts, const AdminPermissionDraft &draft,
                                          const std::optional<AdminSetupStatus> &setup);
// Contains "@" and is not empty once spaces and tabs are removed from both ends.
bool isAcceptableAdminAddress(const QString &typed);
QString normalizedAdminAddress(const QString &typed);
// One grant per selected account, with the service's mailbox id; none when any selected
// account is not hosted yet, or nothing is selected.
std::optional<QList<AdminInvitationGrant>> grantsFor(const QList<MailAccount> &selected,
                                                     const AdminPermissionDraft &draft, const AdminSetupStatus &setup);

// What a set-up status asks for: a stage, or a sentence to fail with. Protection first,
// then every selected mailbox's connection, then the service's own readiness.
struct RequirementsDecision
{
    std::optional<Stage> stage;
    std::optional<QString> failure;
};
RequirementsDecision decideRequirements(const AdminSetupStatus &setup, const std::optional<MailAccount> &next);

// Where "Back" leads from a stage; none where the stage has no Back.
std::optional<Stage> backTarget(Stage stage, bool hasAttempt);
// Back and Close stay usable while the Google step waits, so it can be abandoned.
bool backEnabled(Stage stage, bool busy);
bool closeEnabled(Stage stage, bool busy);
QString sheetTitle(Stage stage);
QString progressText(Stage stage);
QString sendButtonTitle(bool hasAttempt);

} // namespace AdminInvitation

// The sheet's state and operations; the sheet's widgets only draw it and call it. The draft
// belongs to the account pane and outlives this object. Deleting it stops the running step
// (the Google sign-in's listener closes) and no step resumes into it afterwards.
class AdminInvitationFlow : public QObject
{
    Q_OBJECT
public:
    using Stage = AdminInvitation::Stage;
    using Work = std::function<QCoro::Task<void>(StopToken)>;

    AdminInvitationFlow(QList<MailAccount> accounts, AdminPermissionDraft &draft, AccountStore &store,
                        QObject *parent = nullptr);
    ~AdminInvitationFlow() override;

    const QList<MailAccount> &accounts() const { return m_accounts; }
    const AdminPermissionDraft &draft() const { return m_draft; }
    AccountStore &accountStore() const { return m_store; }
    Stage stage() const { return m_stage; }
    const std::optional<AdminSetupStatus> &setup() const { return m_setup; }
    bool busy() const { return m_busy; }
    QUuid operationID() const { return m_operationID; }
    const QString &error() const { return m_error; }
    const QString &password() const { return m_password; }
    const std::optional<AdminInvitationRequest> &attempt() const { return m_attempt; }
    bool managing() const { return m_managing; }
    const std::optional<QString> &help() const { return m_help; }

    QList<MailAccount> selectedAccounts() const;
    std::optional<MailAccount> nextConnection() const;

    // ---- Editing ----
    void setAdminEmail(const QString &typed);
    void setLevel(const QString &accountID, AdminMailboxAccess level);
    void setPassword(const QString &password);
    void setManaging(bool managing);
    void setHelp(std::optional<QString> title);

    // ---- Enabling rules of the primary buttons ----
    bool canChooseMailboxAccess() const;
    bool canReviewInvitation() const;
    bool canContinueWithInvitation() const;

    // ---- Controls ----
    void chooseMailboxAccess();
    void reviewInvitation();
    void back();
    void cancelOperation();
    void checkRequirements();
    void saveMyPasskey();
    void reopenBrowserSetup();
    void continueWithInvitation();
    void continueToGoogle();
    void send();

    // One network step under the busy flag and a new operation token.
    void run(Work work);

signals:
    void changed();

private:
    friend struct AdminInvitationSteps;
    void setStage(Stage stage);
    void finishOperation(const QUuid &token, bool stopped, std::exception_ptr failure);
    void applySetup(const AdminSetupStatus &setup);

    QList<MailAccount> m_accounts;
    AdminPermissionDraft &m_draft;
    AccountStore &m_store;

    Stage m_stage = Stage::person;
    std::optional<AdminSetupStatus> m_setup;
    bool m_busy = false;
    std::shared_ptr<StopSource> m_operation;
    QUuid m_operationID = QUuid::createUuid();
    QString m_error;
    QString m_password;
    std::optional<AdminInvitationRequest> m_attempt;
    bool m_managing = false;
    std::optional<QString> m_help;
};

} // namespace pelmar
