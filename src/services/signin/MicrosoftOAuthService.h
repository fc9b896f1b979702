// Microsoft 365 account sign-in in the default browser (authorisation code with PKCE) and token refresh.
// Owns the tenant endpoints, the seven scopes, the callback checks and the mapping of token answers to MicrosoftOAuthError.
#pragma once

#include "models/OAuthToken.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/Configuration.h"
#include "services/signin/OAuthBrowserSignIn.h"
#include "services/signin/OAuthTokenRequest.h"

#include <QMap>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <optional>

class QNetworkAccessManager;

namespace pelmar {

class MicrosoftOAuthService
{
public:
    // Microsoft's published sign-in base, with its closing "/"; the tenant follows it.
    static inline const QString productionBase = QStringLiteral("https://login.microsoftonline.com/");
    static inline const QString scopes =
        QStringLiteral("openid profile email offline_access User.Read Mail.ReadWrite Mail.Send");
    static inline const QString callbackHost = QStringLiteral("localhost");
    static inline const QString callbackPath = QStringLiteral("/");

    // The network manager, clock and browser opener must outlive the service. The
    // configuration is read afresh at the start of every sign-in and refresh.
    explicit MicrosoftOAuthService(QNetworkAccessManager &network,
                                   BrowserOpener openBrowser = OAuthBrowserSignIn::systemBrowser(),
                                   Clock &clock = defaultClock(), Configuration configuration = Configuration(),
                                   QString identityPlatformBase = productionBase);

    // The whole browser sign-in. A non-empty hint pre-fills the account on Microsoft's page.
    // Throws MicrosoftOAuthError, the listener's error, the token request's transport
    // error, the JSON decoder's error for an unreadable success answer, or CancelledError.
    QCoro::Task<OAuthToken> signIn(std::optional<QString> loginHint = std::nullopt, StopToken stop = {});

    // A new access token from the token's refresh token; the caller stores the result.
    QCoro::Task<OAuthToken> refresh(OAuthToken token, StopToken stop = {});

    // base + tenant + "/oauth2/v2.0/" + `endpoint`; nothing when the tenant does not give
    // a well-formed address of its own (a tenant holding "/", "?", "#" or spaces).
    std::optional<QUrl> endpointURL(const QString &tenant, const QString &endpoint) const;

private:
    static Clock &defaultClock();
    QCoro::Task<OAuthTokenResponse> postToken(QMap<QString, QString> fields, QString tenant,
                                              bool reauthenticationOnInvalidGrant, StopToken stop);

    QNetworkAccessManager &m_network;
    BrowserOpener m_openBrowser;
    Clock &m_clock;
    Configuration m_configuration;
    QString m_base;
};

} // namespace pelmar
