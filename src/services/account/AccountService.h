// The JSON client of the Pelmar account service: one request core (address, headers, 20 s
// limit, bearer session token, same-origin redirects, status handling) and every operation.
#pragma once

#include "models/OAuthToken.h"
#include "models/account/PelmarCredentials.h"
#include "models/delegation/AdminInvitationRequest.h"
#include "models/delegation/AdminMembershipList.h"
#include "models/delegation/AdminSetupStatus.h"
#include "platform/Configuration.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace pelmar {

// What the session exchange answered when it was accepted: a new token, or none when the
// service keeps the one already held.
struct AccountSessionGrant
{
    std::optional<QString> sessionToken;
};

// A small value: copies share the network manager, which must outlive every copy and every
// request. Operations keep no state, so several may run at once; each awaits nothing of
// `this` after its first suspension that a copy held in the caller's frame would not keep.
class AccountService
{
public:
    static constexpr std::chrono::seconds requestTimeout{20};
    // The largest answer read; the service's answers are small records.
    static constexpr qint64 maxAnswerBytes = 1024 * 1024;
    static constexpr int maxRedirects = 5;

    static inline const QString buildSettingKey = QStringLiteral("PelmarAccountServiceBaseURL");

    // `baseUrl` empty: the service is not configured and every call fails without sending.
    // `tls` replaces the default TLS configuration (tests trust their fake's CA with it).
    // `configuration` supplies the Google OAuth client of the hosted connection.
    AccountService(QNetworkAccessManager &network, QUrl baseUrl, std::optional<QSslConfiguration> tls = std::nullopt,
                   Configuration configuration = Configuration());

    // The build's address (the PELMAR_ACCOUNT_SERVICE_BASE_URL cache variable); empty when
    // the build sets none.
    static QUrl configuredBaseUrl(const Configuration &configuration = Configuration());

    const QUrl &baseURL() const { return m_baseUrl; }

    // Throws AccountServiceError with the not-configured sentence for an empty address and
    // with "Secure account service required." for one that is not https, has no host or
    // carries user information. Every request and both browser pages check it first.
    void requireUsableBaseUrl() const;
    // `path` (relative, no leading slash) appended to the base address's path, which stays
    // in front; no trailing slash is added. The base's query is kept.
    QUrl url(const QString &path) const;

    // ---- The session exchange (POST "api/session") -------------------------------------
    // Sends {"email","password"}; when a session token is held the password goes as "" and
    // the token as bearer. A 401 throws AccountServiceError with httpStatus() 401.
    QCoro::Task<AccountSessionGrant> exchangeSession(PelmarCredentials credentials) const;

    // ---- Owner delegation ---------------------------------------------------------------
    QCoro::Task<void> connectHostedGoogle(PelmarCredentials credentials, QString email, OAuthToken token) const;
    QCoro::Task<AdminInvitationReceipt> inviteAdmin(PelmarCredentials credentials,
                                                    AdminInvitationRequest invitation) const;
    QCoro::Task<void> revokeAdminInvitation(PelmarCredentials credentials, QString id) const;
    // With permissions: PATCH; without: DELETE (the admin's access removed altogether).
    QCoro::Task<void> changeAdmin(PelmarCredentials credentials, QString id,
                                  std::optional<QList<AdminInvitationGrant>> permissions) const;
    QCoro::Task<AdminMembershipList> adminMemberships(PelmarCredentials credentials) const;
    QCoro::Task<AdminSetupStatus> adminSetup(PelmarCredentials credentials) const;

    // ---- Support and referrals ----------------------------------------------------------
    // The service's "message", unchanged.
    QCoro::Task<QString> submitSupportRequest(PelmarCredentials credentials, QString category, QString subject,
                                              QString message) const;
    // Only an https link is accepted; anything else is an invalid response.
    QCoro::Task<QUrl> referralURL(PelmarCredentials credentials) const;

    // ---- Browser pages (never fail; an unusable base gives an empty URL) -----------------
    // "account/forgot-password" with the trimmed, lower-cased address as the last query
    // item "email" (earlier "email" items dropped, "+" sent as %2B); a blank address adds none.
    QUrl passwordResetURL(const QString &email) const;
    QUrl ownerSecurityURL() const;

    // The 2xx body of one request: the core every operation goes through. A `body` of
    // none, or any body with "GET", sends no body.
    QCoro::Task<QByteArray> post(QString path, std::optional<QJsonObject> body,
                                 std::optional<PelmarCredentials> credentials, QByteArray method) const;

private:
    QNetworkAccessManager *m_network;
    QUrl m_baseUrl;
    std::optional<QSslConfiguration> m_tls;
    Configuration m_configuration;
};

} // namespace pelmar
