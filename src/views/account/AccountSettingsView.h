// The settings window's Account pane: the signed-in account, the way into mailbox
// delegation (invitation flow and admin management, sharing one draft), the referral link
// and sign-out. It has no sign-in controls of its own.
#pragma once

#include "models/MailAccount.h"
#include "models/delegation/AdminPermissionDraft.h"

#include <QUrl>
#include <QWidget>

#include <optional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pelmar {

class AccountStore;
class WindowSheet;

class AccountSettingsView : public QWidget
{
    Q_OBJECT
public:
    static inline const QString copiedSentence = QStringLiteral("Referral link copied.");
    static inline const QString referralSignInSentence =
        QStringLiteral("Sign in to Pelmar before creating a referral link.");

    AccountSettingsView(AccountStore &store, QList<MailAccount> accounts, QWidget *parent = nullptr);

    // The settings window hands every new account list in place; open sheets keep theirs.
    void setAccounts(const QList<MailAccount> &accounts);
    const QList<MailAccount> &accounts() const { return m_accounts; }

    const AdminPermissionDraft &adminDraft() const { return m_adminDraft; }
    const std::optional<QUrl> &referralURL() const { return m_referralURL; }
    const std::optional<QString> &referralStatus() const { return m_referralStatus; }
    bool isCreatingReferral() const { return m_isCreatingReferral; }
    bool showsAdminPermissions() const { return m_showsAdminPermissions; }
    bool showsAdminManagement() const { return m_showsAdminManagement; }
    WindowSheet *permissionsSheet() const { return m_permissionsSheet; }
    WindowSheet *managementSheet() const { return m_managementSheet; }

    // The e-mail handed to the desktop's mail program for "Email Link…": the link alone, as the body.
    static QUrl emailLinkURL(const QUrl &link);

signals:
    // After every redraw: the pane's own state or the store's changed.
    void stateChanged();

private:
    void redraw();
    void createReferral();
    void copyReferral();
    void emailReferral();

    AccountStore &m_store;
    QList<MailAccount> m_accounts;
    bool m_showsAdminPermissions = false;
    bool m_showsAdminManagement = false;
    AdminPermissionDraft m_adminDraft;
    std::optional<QUrl> m_referralURL;
    std::optional<QString> m_referralStatus;
    bool m_isCreatingReferral = false;

    QLabel *m_signedInValue;
    QWidget *m_signedInRow;
    QLabel *m_signInHint;
    QGroupBox *m_adminSection;
    QGroupBox *m_referralSection;
    QGroupBox *m_signOutSection;
    QPushButton *m_createReferral;
    QWidget *m_referralProgress;
    QWidget *m_linkRows;
    QLineEdit *m_linkText;
    QLabel *m_referralStatusLine;
    WindowSheet *m_permissionsSheet;
    WindowSheet *m_managementSheet;
};

} // namespace pelmar
