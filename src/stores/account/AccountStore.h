// The user's account with the Pelmar account service for the whole process: the signed-in
// credentials, the session exchange, the owner's operations and the account's browser pages.
#pragma once

#include "models/OAuthToken.h"
#include "models/account/PelmarCredentials.h"
#include "models/delegation/AdminInvitationRequest.h"
#include "models/delegation/AdminMembershipList.h"
#include "models/delegation/AdminSetupStatus.h"
#include "platform/Async.h"
#include "platform/Configuration.h"
#include "services/account/AccountCredentialStore.h"
#include "services/account/AccountService.h"

#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace pelmar {

class SecretStore;

// How an AccountStore is wired; every member has the program's value when left empty.
struct AccountStoreServices
{
    // A network manager of the store's own when null.
    QNetworkAccessManager *network = nullptr;
    // The desktop's Secret Service when null.
    SecretStore *secrets = nullptr;
    // The account service's address: the build's (PELMAR_ACCOUNT_SERVICE_BASE_URL) when
    // absent; empty means not configured.
    std::optional<QUrl> baseUrl;
    // Tests trust their fake service's CA with it.
    std::optional<QSslConfiguration> tls;
    // The build table and environment: the service address and the Google OAuth client.
    Configuration configuration;
    // The browser sign-in of the Google mailbox to host, with the mailbox as login hint.
    std::function<QCoro::Task<OAuthToken>(QString loginHint, StopToken stop)> googleSignIn;
    // The address of the Google account a token belongs to (its Gmail profile).
    std::function<QCoro::Task<QString>(OAuthToken token, StopToken stop)> googleProfileAddress;
    // Opens a page in the default browser; false when the desktop refuses.
    std::function<bool(const QUrl &)> openUrl;
};

// Lives on the GUI thread. Every published property has its own change signal, and
// changed() follows any of them. Operations are coroutines that re-check the store after
// each await; none resumes into a store that was deleted meanwhile.
class AccountStore : public QObject
{
    Q_OBJECT
public:
    static inline const QString emptyFieldsSentence = QStringLiteral("Enter your Pelmar email address and password.");
    static inline const QString keychainFailurePrefix = QStringLiteral(
        "Your sign-in was verified, but Pelmar could not save it in Keychain. You may need to sign in again after "
        "quitting. ");
    static inline const QString ownerSignInSentence = QStringLiteral("Owner sign-in required.");
    static inline const QString adminSetupSignInSentence =
        QStringLiteral("Check your Pelmar account or sign in again before managing admins.");
    static inline const QString inviteSignInSentence = QStringLiteral("Sign in again before inviting an admin.");
    static inline const QString supportSignInSentence = QStringLiteral("Sign in to Pelmar before contacting support.");

    explicit AccountStore(AccountStoreServices services = {}, QObject *parent = nullptr);
    ~AccountStore() override;

    // ---- Published ----
    const std::optional<QString> &accountEmail() const { return m_accountEmail; }
    bool credentialsRejected() const { return m_credentialsRejected; }
    bool isChecking() const { return m_isChecking; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // The views clear it when the alert is dismissed.
    void setErrorMessage(std::optional<QString> message);

    // ---- Stored, not published ----
    const AccountService &service() const { return m_service; }
    const std::optional<PelmarCredentials> &credentials() const { return m_credentials; }
    const AccountCredentialStore &credentialsStore() const { return m_credentialsStore; }

    // Loads the stored credentials and checks them with the service (token alone once one was
    // issued). Runs once per process: later calls return at once.
    QCoro::Task<void> bootstrap();
    // Normalises the e-mail (trimmed, lower case), keeps the password as typed; both must be
    // non-empty. The outcome is in the published properties.
    QCoro::Task<void> signIn(QString email, QString password);
    // Clears the account at once (before the first suspension) and makes any running
    // exchange's answer change nothing; then removes the stored record.
    QCoro::Task<void> signOut();

    // The browser pages; failures go to errorMessage.
    void openOwnerSecurity();
    void openPasswordResetPage(const QString &email);

    // ---- Owner operations: the requirement is tested first, failures are thrown ----
    // Browser sign-in of `email`, a check that the chosen Google account is that mailbox,
    // then the hosted connection. Cancelled (`stop`) before the service is asked: nothing sent.
    QCoro::Task<void> connectHostedGoogle(QString email, StopToken stop = {});
    QCoro::Task<AdminMembershipList> adminMemberships();
    QCoro::Task<AdminSetupStatus> adminSetup();
    QCoro::Task<AdminInvitationReceipt> inviteAdmin(AdminInvitationRequest invitation);
    QCoro::Task<QString> submitSupportRequest(QString category, QString subject, QString message);

signals:
    void accountEmailChanged();
    void credentialsRejectedChanged();
    void isCheckingChanged();
    void errorMessageChanged();
    void credentialsChanged();
    void changed();
    // An exchange started by signIn() was accepted (the sign-in form closes on it).
    void signInAccepted();

private:
    QCoro::Task<void> exchangeSession(PelmarCredentials credentials, bool saveCredentials);
    void setCredentials(std::optional<PelmarCredentials> credentials);
    void setCredentialsRejected(bool rejected);
    void setIsChecking(bool checking);
    void finishExchange(quint64 exchange);

    std::unique_ptr<QNetworkAccessManager> m_ownedNetwork;
    std::unique_ptr<SecretStore> m_ownedSecrets;
    AccountService m_service;
    AccountCredentialStore m_credentialsStore;
    std::function<QCoro::Task<OAuthToken>(QString, StopToken)> m_googleSignIn;
    std::function<QCoro::Task<QString>(OAuthToken, StopToken)> m_googleProfileAddress;
    std::function<bool(const QUrl &)> m_openUrl;

    std::optional<QString> m_accountEmail;
    bool m_credentialsRejected = false;
    bool m_isChecking = true;
    std::optional<QString> m_errorMessage;
    std::optional<PelmarCredentials> m_credentials;

    bool m_bootstrapStarted = false;
    // Bumped by every exchange and every sign-out: an answer applies only while it is the
    // value its exchange started with.
    quint64 m_generation = 0;
    // The newest exchange started, and whether it is still running: isChecking follows it.
    quint64 m_exchangeCounter = 0;
    quint64 m_latestExchange = 0;
    bool m_latestExchangeRunning = false;
};

} // namespace pelmar
