// Google account sign-in in the default browser (authorisation code with PKCE) and token refresh.
// Owns the Google endpoints, the authorisation request, the callback checks and the mapping of token answers to OAuthError.
#include "services/signin/GoogleOAuthService.h"

#include "models/GoogleOAuthConfiguration.h"
#include "platform/SystemClock.h"
#include "services/signin/OAuthError.h"
#include "support/signin/OAuthCallbackParser.h"
#include "support/signin/PKCE.h"

namespace pelmar {

// Signs a Google account in through the browser and later renews its access token. A sign-in
// builds the authorisation URL once the redirect address is known, checks the callback that comes
// back, and trades its code for tokens; a refresh skips the browser and sends the stored refresh
// token. Both read the configuration first, and both end in the same token post, which turns
// refusals into OAuthError. State, verifier and redirect address live in the coroutine of one
// sign-in, so attempts share nothing through the service but its members.
GoogleOAuthService::Endpoints GoogleOAuthService::Endpoints::production()
{
    return Endpoints{QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")),
                     QUrl(QStringLiteral("https://oauth2.googleapis.com/token"))};
}

Clock &GoogleOAuthService::defaultClock()
{
    return SystemClock::shared();
}

GoogleOAuthService::GoogleOAuthService(QNetworkAccessManager &network, BrowserOpener openBrowser, Clock &clock,
                                       Configuration configuration, Endpoints endpoints)
    : m_network(network)
    , m_openBrowser(std::move(openBrowser))
    , m_clock(clock)
    , m_configuration(std::move(configuration))
    , m_endpoints(std::move(endpoints))
{
}

QCoro::Task<OAuthToken> GoogleOAuthService::signIn(std::optional<QString> loginHint, StopToken stop)
{
    // 1. Configuration, before any listener or browser.
    const std::optional<GoogleOAuthConfiguration> configuration = GoogleOAuthConfiguration::current(m_configuration);
    if (!configuration)
        throw OAuthError::notConfigured();

    // 2. State and verifier of this attempt alone.
    const QString state = OAuthBrowserSignIn::newState();
    // The browser URL carries only the challenge derived from this; the verifier itself goes out
    // in the code exchange, which ties the code to this attempt.
    const QString verifier = PKCE::verifier();
    // Empty until the URL builder below runs; the exchange then sends the identical string, since
    // OAuth requires both requests to name the same redirect address.
    QString redirectURI;

    // 3. Listener, browser and callback; the listener is closed on every way out.
    OAuthBrowserSignIn::Attempt attempt;
    attempt.callbackHost = callbackHost;
    attempt.callbackPath = callbackPath;
    // The captures refer to locals of this coroutine, not to the attempt, so they stay valid when
    // the attempt is moved and while the coroutine is suspended.
    attempt.authorizationURL = [&](const QUrl &redirectURL) {
        redirectURI = redirectURL.toString(QUrl::FullyEncoded);
        // Offline access asks Google for a refresh token, and the forced consent makes it issue
        // one again for an account that has already agreed. Without them a later refresh could
        // find no token to send.
        QList<std::pair<QString, QString>> items{
            {QStringLiteral("client_id"), configuration->clientID},
            {QStringLiteral("redirect_uri"), redirectURI},
            {QStringLiteral("response_type"), QStringLiteral("code")},
            {QStringLiteral("scope"), scope},
            {QStringLiteral("access_type"), QStringLiteral("offline")},
            {QStringLiteral("prompt"), QStringLiteral("consent")},
            {QStringLiteral("state"), state},
            {QStringLiteral("code_challenge"), PKCE::challenge(verifier)},
            {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        };
        if (loginHint && !loginHint->isEmpty())
            items.append({QStringLiteral("login_hint"), *loginHint});
        return OAuthBrowserSignIn::withQuery(m_endpoints.authorization, items);
    };
    attempt.browserFailure = [] {
        return std::make_exception_ptr(
            OAuthError::server(QStringLiteral("Google sign-in could not be opened in your browser.")));
    };
    attempt.timedOut = [] {
        return std::make_exception_ptr(OAuthError::server(QStringLiteral("Google sign-in timed out. Please try again.")));
    };
    // Every await goes through a named task: g++ 12 can destroy temporaries of a
    // co_await expression twice.
    QCoro::Task<QUrl> browsing = OAuthBrowserSignIn::run(std::move(attempt), m_openBrowser, m_clock, stop);
    const QUrl callback = co_await browsing;

    // 4. The callback, in this order: a repeated name, a reported error, the state, the code.
    const std::optional<QMap<QString, QString>> values = OAuthCallbackParser::uniqueValues(callback);
    if (!values)
        throw OAuthError::invalidCallback();
    // Comes before the state check, so a reported error is shown even when the callback carries no
    // state.
    if (values->contains(QStringLiteral("error")))
        throw OAuthError::server(QStringLiteral("Google sign-in failed: ") + values->value(QStringLiteral("error")));
    if (!values->contains(QStringLiteral("state")) || values->value(QStringLiteral("state")) != state)
        throw OAuthError::stateMismatch();
    // A missing name yields an empty string, so the one test below covers both an absent and an
    // empty code.
    const QString code = values->value(QStringLiteral("code"));
    if (code.isEmpty())
        throw OAuthError::invalidCallback();

    // 5. The code exchange.
    QMap<QString, QString> fields{
        {QStringLiteral("client_id"), configuration->clientID},
        {QStringLiteral("code"), code},
        {QStringLiteral("code_verifier"), verifier},
        {QStringLiteral("redirect_uri"), redirectURI},
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
    };
    if (configuration->clientSecret && !configuration->clientSecret->isEmpty())
        fields.insert(QStringLiteral("client_secret"), *configuration->clientSecret);
    // False, because invalid_grant here concerns the code just received, not a stored refresh
    // token; it ends as a server error.
    QCoro::Task<OAuthTokenResponse> exchanging = postToken(std::move(fields), false, stop);
    const OAuthTokenResponse answer = co_await exchanging;

    // The lifetime is counted from the moment the answer is in: with expiresIn 3600, the token
    // expires one hour after this line runs. An answer without a scope gives an empty one.
    co_return OAuthToken{answer.accessToken, answer.refreshToken, m_clock.now().addingSeconds(double(answer.expiresIn)),
                         answer.scope.value_or(QString())};
}

QCoro::Task<OAuthToken> GoogleOAuthService::refresh(OAuthToken token, StopToken stop)
{
    const std::optional<GoogleOAuthConfiguration> configuration = GoogleOAuthConfiguration::current(m_configuration);
    if (!configuration)
        throw OAuthError::notConfigured();
    // Without a refresh token nothing can be renewed, so no request is sent.
    if (!token.refreshToken)
        throw OAuthError::reauthenticationRequired();

    QMap<QString, QString> fields{
        {QStringLiteral("client_id"), configuration->clientID},
        {QStringLiteral("refresh_token"), *token.refreshToken},
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
    };
    if (configuration->clientSecret && !configuration->clientSecret->isEmpty())
        fields.insert(QStringLiteral("client_secret"), *configuration->clientSecret);
    // True turns invalid_grant into reauthenticationRequired, so the caller can tell a dead
    // refresh token from other failures.
    QCoro::Task<OAuthTokenResponse> exchanging = postToken(std::move(fields), true, stop);
    const OAuthTokenResponse answer = co_await exchanging;

    // Google's answer to a refresh may name a new refresh token; the one the account was
    // connected with stays the one kept.
    co_return OAuthToken{answer.accessToken, token.refreshToken, m_clock.now().addingSeconds(double(answer.expiresIn)),
                         answer.scope.value_or(token.scope)};
}

// Posts the form and either decodes the tokens or throws; transport and decoding errors pass
// through unchanged.
QCoro::Task<OAuthTokenResponse> GoogleOAuthService::postToken(QMap<QString, QString> fields,
                                                              bool reauthenticationOnInvalidGrant, StopToken stop)
{
    QCoro::Task<OAuthTokenAnswer> posting = OAuthTokenRequest::post(m_network, m_endpoints.token, std::move(fields), stop);
    const OAuthTokenAnswer answer = co_await posting;
    if (answer.isSuccess())
        co_return OAuthTokenRequest::decodeSuccess(answer.body);

    const std::optional<OAuthErrorAnswer> error = OAuthTokenRequest::decodeError(answer.body);
    // Needs both the error name and a description mentioning the field: invalid_request with
    // "Client_Secret is missing" matches in any letter case, while invalid_request without a
    // description falls through to the general error.
    if (error && error->error == QStringLiteral("invalid_request") && error->errorDescription
        && error->errorDescription->contains(QStringLiteral("client_secret"), Qt::CaseInsensitive))
        throw OAuthError::missingClientSecret();
    if (reauthenticationOnInvalidGrant && error && error->error == QStringLiteral("invalid_grant"))
        throw OAuthError::reauthenticationRequired();
    throw OAuthError::server(QStringLiteral("Google token exchange failed: ")
                             + OAuthTokenRequest::failureDetail(error, answer.body));
}

} // namespace pelmar
