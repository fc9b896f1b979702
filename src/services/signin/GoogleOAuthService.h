// Google account sign-in in the default browser (authorisation code with PKCE) and token refresh.
// Owns the Google endpoints, the authorisation request, the callback checks and the mapping of token answers to OAuthError.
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

class GoogleOAuthService
{
public:
    struct Endpoints
    {
        QUrl authorization;
        QUrl token;
        // Google's published HTTPS endpoints.
        static Endpoints production();
    };

    static inline const QString scope = QStringLiteral("https://www.googleapis.com/auth/gmail.modify");
    static inline const QString callbackHost = QStringLiteral("127.0.0.1");
    static inline const QString callbackPath = QStringLiteral("/oauth2redirect");

    // The network manager, clock and browser opener must outlive the service. The
    // configuration is read afresh at the start of every sign-in and refresh.
    explicit GoogleOAuthService(QNetworkAccessManager &network,
                                BrowserOpener openBrowser = OAuthBrowserSignIn::systemBrowser(),
                                Clock &clock = defaultClock(), Configuration configuration = Configuration(),
                                Endpoints endpoints = Endpoints::production());

    // The whole browser sign-in. A non-empty hint pre-fills the account on Google's page.
    // Throws OAuthError, the listener's error, the token request's transport error, the
    // JSON decoder's error for an unreadable success answer, or CancelledError.
    QCoro::Task<OAuthToken> signIn(std::optional<QString> loginHint = std::nullopt, StopToken stop = {});

    // A new access token from the token's refresh token; the caller stores the result.
    QCoro::Task<OAuthToken> refresh(OAuthToken token, StopToken stop = {});

private:
    static Clock &defaultClock();
    QCoro::Task<OAuthTokenResponse> postToken(QMap<QString, QString> fields, bool reauthenticationOnInvalidGrant,
                                              StopToken stop);

    QNetworkAccessManager &m_network;
    BrowserOpener m_openBrowser;
    Clock &m_clock;
    Configuration m_configuration;
    Endpoints m_endpoints;
};

} // namespace pelmar
