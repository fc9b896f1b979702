// Microsoft 365 account sign-in in the default browser (authorisation code with PKCE) and token refresh.
// Owns the tenant endpoints, the seven scopes, the callback checks and the mapping of token answers to MicrosoftOAuthError.
#include "services/signin/MicrosoftOAuthService.h"

#include "models/MicrosoftOAuthConfiguration.h"
#include "platform/SystemClock.h"
#include "services/signin/MicrosoftOAuthError.h"
#include "support/signin/OAuthCallbackParser.h"
#include "support/signin/PKCE.h"

#include <QRegularExpression>

namespace pelmar {

namespace {

// Turns a browser sign-in or a stored refresh token into an OAuthToken with an absolute expiry.
// Sign-in builds the authorisation address, lets OAuthBrowserSignIn::run fetch the callback,
// checks it and trades its code for tokens; refresh skips the browser and starts from the old
// token. Both end in postToken, which sends the form and turns a refused answer into an exception.
// The state, verifier and redirect address of an attempt live only in the signIn coroutine, so
// attempts share no such values through the service.
const QString tokenFailurePrefix = QStringLiteral("Microsoft token exchange failed: ");

} // namespace

// Defined here so that the header can use it as a default argument without including SystemClock.
Clock &MicrosoftOAuthService::defaultClock()
{
    return SystemClock::shared();
}

// Nothing is checked here: a missing configuration or an unusable tenant shows up only when signIn
// or refresh runs.
MicrosoftOAuthService::MicrosoftOAuthService(QNetworkAccessManager &network, BrowserOpener openBrowser, Clock &clock,
                                             Configuration configuration, QString identityPlatformBase)
    : m_network(network)
    , m_openBrowser(std::move(openBrowser))
    , m_clock(clock)
    , m_configuration(std::move(configuration))
    , m_base(std::move(identityPlatformBase))
{
}

std::optional<QUrl> MicrosoftOAuthService::endpointURL(const QString &tenant, const QString &endpoint) const
{
    // The tenant is inserted unescaped, so one that would change the rest of the address
    // gives no endpoint rather than a request to some other path.
    static const QRegularExpression segmentBreakers(QStringLiteral("[/?#%\\\\\\s]"));
    if (tenant.contains(segmentBreakers))
        return std::nullopt;
    const QUrl url(m_base + tenant + QStringLiteral("/oauth2/v2.0/") + endpoint, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QCoro::Task<OAuthToken> MicrosoftOAuthService::signIn(std::optional<QString> loginHint, StopToken stop)
{
    // 1. Configuration, before any listener or browser.
    const std::optional<MicrosoftOAuthConfiguration> configuration =
        MicrosoftOAuthConfiguration::current(m_configuration);
    if (!configuration)
        throw MicrosoftOAuthError::notConfigured();

    // 2. State and verifier of this attempt alone.
    const QString state = OAuthBrowserSignIn::newState();
    // Only the challenge derived from it goes through the browser; the verifier itself is first
    // sent with the code exchange, which ties the code to this attempt.
    const QString verifier = PKCE::verifier();
    // Filled in by the authorizationURL callback, because the redirect address is known only once
    // the listener has started. It must not be read before run has returned.
    QString redirectURI;

    // 3. Listener, browser and callback; the listener is closed on every way out.
    OAuthBrowserSignIn::Attempt attempt;
    attempt.callbackHost = callbackHost;
    attempt.callbackPath = callbackPath;
    // Captures locals by reference, which holds because run calls it while this coroutine's frame
    // is still alive, waiting for the callback.
    attempt.authorizationURL = [&](const QUrl &redirectURL) {
        const std::optional<QUrl> endpoint = endpointURL(configuration->tenant, QStringLiteral("authorize"));
        // An invalid URL makes run throw the browserFailure error, so a bad tenant ends sign-in
        // there, before a browser opens.
        if (!endpoint)
            return QUrl();
        redirectURI = redirectURL.toString(QUrl::FullyEncoded);
        QList<std::pair<QString, QString>> items{
            {QStringLiteral("client_id"), configuration->clientID},
            {QStringLiteral("redirect_uri"), redirectURI},
            {QStringLiteral("response_type"), QStringLiteral("code")},
            {QStringLiteral("response_mode"), QStringLiteral("query")},
            {QStringLiteral("scope"), scopes},
            {QStringLiteral("state"), state},
            {QStringLiteral("code_challenge"), PKCE::challenge(verifier)},
            {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
            {QStringLiteral("prompt"), QStringLiteral("select_account")},
        };
        if (loginHint && !loginHint->isEmpty())
            items.append({QStringLiteral("login_hint"), *loginHint});
        return OAuthBrowserSignIn::withQuery(*endpoint, items);
    };
    // Both error callbacks return the exception instead of throwing it. run rethrows this one at
    // once, but builds the time-out error when the timer starts, even if the callback then arrives
    // in time.
    attempt.browserFailure = [] {
        return std::make_exception_ptr(
            MicrosoftOAuthError::server(QStringLiteral("Microsoft sign-in could not be opened in your browser.")));
    };
    attempt.timedOut = [] {
        return std::make_exception_ptr(
            MicrosoftOAuthError::server(QStringLiteral("Microsoft sign-in timed out. Please try again.")));
    };
    // Every await goes through a named task: g++ 12 can destroy temporaries of a
    // co_await expression twice.
    QCoro::Task<QUrl> browsing = OAuthBrowserSignIn::run(std::move(attempt), m_openBrowser, m_clock, stop);
    const QUrl callback = co_await browsing;

    // 4. The callback, in this order: a repeated name, a reported error, the state, the code.
    const std::optional<QMap<QString, QString>> values = OAuthCallbackParser::uniqueValues(callback);
    if (!values)
        throw MicrosoftOAuthError::invalidCallback();
    if (values->contains(QStringLiteral("error"))) {
        // The readable description wins over the bare code. With only error=access_denied the user
        // sees "Microsoft sign-in failed: access_denied".
        const QString detail = values->contains(QStringLiteral("error_description"))
            ? values->value(QStringLiteral("error_description"))
            : values->value(QStringLiteral("error"));
        throw MicrosoftOAuthError::server(QStringLiteral("Microsoft sign-in failed: ") + detail);
    }
    // The comparison is exact, case included, so a callback belonging to another attempt is
    // refused before its code is used.
    if (!values->contains(QStringLiteral("state")) || values->value(QStringLiteral("state")) != state)
        throw MicrosoftOAuthError::stateMismatch();
    // value() gives an empty string for an absent key, so one test covers both a missing and an
    // empty code.
    const QString code = values->value(QStringLiteral("code"));
    if (code.isEmpty())
        throw MicrosoftOAuthError::invalidCallback();

    // 5. The code exchange; the scopes are asked for again.
    QMap<QString, QString> fields{
        {QStringLiteral("client_id"), configuration->clientID},
        {QStringLiteral("code"), code},
        {QStringLiteral("code_verifier"), verifier},
        {QStringLiteral("redirect_uri"), redirectURI},
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("scope"), scopes},
    };
    // False because a refused code is a failed sign-in, not a stored account that needs
    // reconnecting.
    QCoro::Task<OAuthTokenResponse> exchanging = postToken(std::move(fields), configuration->tenant, false, stop);
    const OAuthTokenResponse answer = co_await exchanging;

    // The lifetime becomes a point in time: 3600 seconds received at 12:00 expires at 13:00. An
    // absent scope is stored as empty, which refresh reads as a request for the default scopes.
    co_return OAuthToken{answer.accessToken, answer.refreshToken, m_clock.now().addingSeconds(double(answer.expiresIn)),
                         answer.scope.value_or(QString())};
}

QCoro::Task<OAuthToken> MicrosoftOAuthService::refresh(OAuthToken token, StopToken stop)
{
    const std::optional<MicrosoftOAuthConfiguration> configuration =
        MicrosoftOAuthConfiguration::current(m_configuration);
    if (!configuration)
        throw MicrosoftOAuthError::notConfigured();
    // Without a refresh token there is nothing to send, so the user is asked to reconnect before
    // any request is made.
    if (!token.refreshToken)
        throw MicrosoftOAuthError::reauthenticationRequired();

    // Asks for the scopes stored with the token, so a refresh keeps to what was granted earlier.
    QMap<QString, QString> fields{
        {QStringLiteral("client_id"), configuration->clientID},
        {QStringLiteral("refresh_token"), *token.refreshToken},
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("scope"), token.scope.isEmpty() ? scopes : token.scope},
    };
    QCoro::Task<OAuthTokenResponse> exchanging = postToken(std::move(fields), configuration->tenant, true, stop);
    const OAuthTokenResponse answer = co_await exchanging;

    // Microsoft rotates refresh tokens: a new one replaces the old.
    co_return OAuthToken{answer.accessToken, answer.refreshToken ? answer.refreshToken : token.refreshToken,
                         m_clock.now().addingSeconds(double(answer.expiresIn)), answer.scope.value_or(token.scope)};
}

// The arguments are taken by value because a coroutine can outlive the caller's temporaries.
QCoro::Task<OAuthTokenResponse> MicrosoftOAuthService::postToken(QMap<QString, QString> fields, QString tenant,
                                                                 bool reauthenticationOnInvalidGrant, StopToken stop)
{
    const std::optional<QUrl> endpoint = endpointURL(tenant, QStringLiteral("token"));
    if (!endpoint)
        throw MicrosoftOAuthError::server(tokenFailurePrefix
                                          + QStringLiteral("the configured tenant does not give a valid address."));

    QCoro::Task<OAuthTokenAnswer> posting = OAuthTokenRequest::post(m_network, *endpoint, std::move(fields), stop);
    const OAuthTokenAnswer answer = co_await posting;
    // A 2xx answer that cannot be decoded leaves as the JSON decoder's error, not as a
    // MicrosoftOAuthError.
    if (answer.isSuccess())
        co_return OAuthTokenRequest::decodeSuccess(answer.body);

    const std::optional<OAuthErrorAnswer> error = OAuthTokenRequest::decodeError(answer.body);
    // An unreadable body or an absent error code fails this test and falls through to the general
    // error. For {"error":"invalid_grant"} a refresh asks for reconnection, while a sign-in
    // reports "Microsoft token exchange failed: invalid_grant".
    if (reauthenticationOnInvalidGrant && error && error->error == QStringLiteral("invalid_grant"))
        throw MicrosoftOAuthError::reauthenticationRequired();
    throw MicrosoftOAuthError::server(tokenFailurePrefix + OAuthTokenRequest::failureDetail(error, answer.body));
}

} // namespace pelmar
