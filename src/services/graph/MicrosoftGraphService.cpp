// The Graph request core and token lifecycle: bearer token, refresh before expiry and
// after a 401, the reconnect bracket, 429/503 retries, failure sentences and the profile.
#include "services/graph/MicrosoftGraphService.h"

#include "platform/RemoteBaseUrl.h"
#include "platform/SystemClock.h"
#include "services/keychain/KeychainTokenStore.h"
#include "services/signin/MicrosoftOAuthError.h"
#include "services/signin/MicrosoftOAuthService.h"
#include "services/http/BoundedExchange.h"
#include "support/mime/Charset.h"

#include <QNetworkRequest>

#include <cmath>

namespace pelmar {

namespace {

// Sends requests to Graph with a bearer token and keeps each account's token usable. For a stored
// account, storedValidToken supplies the token, refreshing it if needed, and request() then loops
// until it has a 2xx body or an error to throw; profile() instead works on a token handed to it
// and saves nothing. The refresh paths and the reconnect notices share three per-account
// containers: accounts being reconnected, a generation counter and refused access tokens. These
// are changed without a lock between suspension points, so all calls belong on one thread.
// willReconnect must come before a new sign-in, and didReconnect or didCancelReconnect after it,
// or the account stays blocked.
bool isReauthentication(const MicrosoftOAuthError &error)
{
    return error.kind() == MicrosoftOAuthError::Kind::reauthenticationRequired;
}

bool isPagingLink(const QString &path)
{
    return path.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
        || path.startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
}

// ":443" written out names the same origin as no port at all.
int effectivePort(const QUrl &url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

} // namespace

// The network manager and the clock are kept by reference as well, so both must outlive the
// service and any request still running.
MicrosoftGraphService::MicrosoftGraphService(QNetworkAccessManager &network, KeychainTokenStore &tokenStore,
                                             MicrosoftOAuthService &oauth, Options options)
    : m_network(network),
      m_tokenStore(tokenStore),
      m_oauth(oauth),
      m_baseUrl(options.baseUrl),
      m_clock(options.clock ? *options.clock : static_cast<Clock &>(SystemClock::shared()))
{
}

MicrosoftGraphService::~MicrosoftGraphService() = default;

// ---- The reconnect bracket -------------------------------------------------------------

QCoro::Task<void> MicrosoftGraphService::willReconnect(QString accountID)
{
    // Blocks storedValidToken for the account until one of the closing notices. The body has no
    // suspension point, so other coroutines on this thread see all three changes together.
    m_reconnectingAccountIDs.insert(accountID);
    ++m_tokenGenerationByAccount[accountID];
    m_rejectedAccessTokensByAccount.remove(accountID);
    co_return;
}

QCoro::Task<void> MicrosoftGraphService::didReconnect(QString accountID)
{
    m_reconnectingAccountIDs.remove(accountID);
    // Counted up a second time, so a refresh that began inside the bracket is also recognised as
    // outdated once the account has left the set.
    ++m_tokenGenerationByAccount[accountID];
    m_rejectedAccessTokensByAccount.remove(accountID);
    co_return;
}

QCoro::Task<void> MicrosoftGraphService::didCancelReconnect(QString accountID)
{
    // Ends the bracket exactly as a success does. The stored token was not touched here, and with
    // its refusal forgotten it may be tried once more.
    QCoro::Task<void> ending = didReconnect(std::move(accountID));
    co_await ending;
}

// ---- Token lifecycle -------------------------------------------------------------------

bool MicrosoftGraphService::expiresSoon(const OAuthToken &token) const
{
    // The bound is inclusive: at 12:00:00 a token expiring at 12:01:00 is refreshed, one expiring
    // at 12:01:01 is used as it is.
    return token.expiresAt <= m_clock.now().addingSeconds(refreshMarginSeconds);
}

QCoro::Task<OAuthToken> MicrosoftGraphService::storedValidToken(QString accountID, StopToken stop)
{
    // Tested before the store is read, so during a reconnect no operation picks up the token that
    // is about to be replaced.
    if (m_reconnectingAccountIDs.contains(accountID))
        throw MicrosoftOAuthError::reauthenticationRequired();

    QCoro::Task<std::optional<OAuthToken>> loading = m_tokenStore.load(accountID);
    const std::optional<OAuthToken> stored = co_await loading;
    if (!stored)
        throw MicrosoftOAuthError::server(notSignedInSentence);
    // Microsoft refused to refresh this very token before: asking again would only be
    // refused again, until a reconnect stores another one.
    const auto rejected = m_rejectedAccessTokensByAccount.constFind(accountID);
    // Compares the token itself, not just the account: once a different token is stored, an old
    // entry no longer blocks it.
    if (rejected != m_rejectedAccessTokensByAccount.constEnd() && *rejected == stored->accessToken)
        throw MicrosoftOAuthError::reauthenticationRequired();

    if (!expiresSoon(*stored))
        co_return *stored;
    QCoro::Task<OAuthToken> refreshing = refreshStored(*stored, accountID, stop);
    OAuthToken refreshed = co_await refreshing;
    co_return refreshed;
}

// Called by request() after a 401, when Graph refused a token whose expiry may still look fine;
// the expiry alone therefore cannot decide here. Example: two requests sent with token A both get
// 401. The first refreshes and stores B; the second then loads B, sees that it differs from A and
// returns it without another refresh.
QCoro::Task<OAuthToken> MicrosoftGraphService::forceRefreshStoredToken(QString accountID,
                                                                       QString rejectedAccessToken, StopToken stop)
{
    QCoro::Task<std::optional<OAuthToken>> loading = m_tokenStore.load(accountID);
    const std::optional<OAuthToken> stored = co_await loading;
    if (!stored)
        throw MicrosoftOAuthError::reauthenticationRequired();
    // Several requests can be refused for one token; the first to refresh stores the new
    // one and the others simply use it.
    if (stored->accessToken != rejectedAccessToken && !expiresSoon(*stored))
        co_return *stored;
    QCoro::Task<OAuthToken> refreshing = refreshStored(*stored, accountID, stop);
    OAuthToken refreshed = co_await refreshing;
    co_return refreshed;
}

QCoro::Task<OAuthToken> MicrosoftGraphService::refreshStored(OAuthToken token, QString accountID, StopToken stop)
{
    // Must be read before the first co_await. If it is 4 here and a whole reconnect passes during
    // the refresh, it ends at 6 and the account has already left the set, so only the counter
    // reveals the change.
    const int startGeneration = m_tokenGenerationByAccount.value(accountID, 0);
    std::optional<OAuthToken> refreshed;
    try {
        QCoro::Task<OAuthToken> refreshing = m_oauth.refresh(token, stop);
        OAuthToken granted = co_await refreshing;
        refreshed = granted;
    } catch (const MicrosoftOAuthError &error) {
        // Other failures leave the token unmarked, so a later operation may try the refresh again.
        // Only a demand to sign in again leaves `refreshed` empty and gets recorded below.
        if (!isReauthentication(error))
            throw;
    }
    if (!refreshed) {
        m_rejectedAccessTokensByAccount.insert(accountID, token.accessToken);
        throw MicrosoftOAuthError::reauthenticationRequired();
    }
    // A reconnect that began (or ended) meanwhile stores its own token; this one, made
    // from the grant before it, must not replace it.
    const bool reconnectIntervened = m_reconnectingAccountIDs.contains(accountID)
        || m_tokenGenerationByAccount.value(accountID, 0) != startGeneration;
    // The new token is saved before it is returned, so a request that was refused at the same time
    // can find it in the store.
    if (!reconnectIntervened) {
        QCoro::Task<void> saving = m_tokenStore.save(*refreshed, accountID);
        co_await saving;
    }
    // Returned even when it was not saved: the waiting caller can still finish its own request
    // with it.
    co_return *refreshed;
}

// ---- Profile ---------------------------------------------------------------------------

QCoro::Task<std::pair<QString, OAuthToken>> MicrosoftGraphService::profile(OAuthToken token,
                                                                           QString temporaryAccountID,
                                                                           StopToken stop)
{
    // Does not go through refreshStored, because that would save the token under an account id
    // that is only temporary.
    if (expiresSoon(token)) {
        std::optional<OAuthToken> refreshed;
        try {
            QCoro::Task<OAuthToken> refreshing = m_oauth.refresh(token, stop);
            OAuthToken granted = co_await refreshing;
            refreshed = granted;
        } catch (const MicrosoftOAuthError &error) {
            if (!isReauthentication(error))
                throw;
        }
        if (!refreshed) {
            m_rejectedAccessTokensByAccount.insert(temporaryAccountID, token.accessToken);
            throw MicrosoftOAuthError::reauthenticationRequired();
        }
        // From here on the new token is used, and it is also the one returned, so the caller must
        // store that and not the one it passed in.
        token = *refreshed;
    }

    // queryString turns "$" into %24 and "," into %2C; requestUrl expects the query already
    // encoded and parses it strictly.
    const QString path = QStringLiteral("me?")
        + queryString({{QStringLiteral("$select"), QStringLiteral("mail,userPrincipalName")}});
    // Without an account id, request() has no stored token to refresh, so a 401 here ends at once
    // in reauthenticationRequired.
    QCoro::Task<QByteArray> asking = request(path, QByteArrayLiteral("GET"), std::nullopt,
                                             QByteArrayLiteral("application/json"), token, std::nullopt, 0, 0, stop);
    const QByteArray answer = co_await asking;
    const auto profile = graphwire::decodeAnswer<graphwire::GraphProfile>(answer);

    // The order is the preference: the principal name counts only when mail is absent or blank
    // after trimming.
    for (const std::optional<QString> &candidate : {profile.mail, profile.userPrincipalName}) {
        if (!candidate)
            continue;
        const QString address = candidate->trimmed();
        if (!address.isEmpty())
            co_return std::pair<QString, OAuthToken>{address, token};
    }
    throw MicrosoftOAuthError::server(noAddressSentence);
}

// ---- Request core ----------------------------------------------------------------------

double MicrosoftGraphService::retryWaitSeconds(const std::optional<QByteArray> &retryAfter, int retryAttempt)
{
    // Attempts 0, 1 and 2 give 1, 2 and 4 seconds, used when the header is absent or unreadable.
    double seconds = std::pow(2.0, retryAttempt);
    if (retryAfter) {
        bool ok = false;
        // Seconds as a decimal number; an HTTP date does not read as one and gets the
        // exponential wait.
        const double given = QString::fromLatin1(retryAfter->trimmed()).toDouble(&ok);
        if (ok && std::isfinite(given))
            seconds = given;
    }
    // Server values are clamped as well: "0" or "-5" waits 1 second, "2.5" waits 2.5 and "120"
    // waits 10.
    if (seconds <= minRetryWaitSeconds)
        return minRetryWaitSeconds;
    return std::min(seconds, maxRetryWaitSeconds);
}

QString MicrosoftGraphService::failureText(const QByteArray &body)
{
    try {
        const auto error = graphwire::decodeAnswer<graphwire::GraphErrorResponse>(body);
        // An error object without a message does not throw; it leaves the try block, and the whole
        // JSON body becomes the text.
        if (error.error.message)
            return *error.error.message;
    } catch (const json::DecodeError &) {
    }
    return Charset::decodeUTF8(body).value_or(unknownFailure);
}

QUrl MicrosoftGraphService::requestUrl(const QString &path) const
{
    RemoteBaseUrl::require(m_baseUrl);
    QString basePath = m_baseUrl.path(QUrl::FullyEncoded);
    // Trailing slashes go because apiVersionPath brings its own: a base path of "/proxy/" gives
    // "/proxy/v1.0/", and an empty one gives "/v1.0/".
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    const QString versionPath = basePath + apiVersionPath;

    if (isPagingLink(path)) {
        // The bearer token goes wherever this link points, so it must point at Graph
        // itself: same scheme, host and port as the base, under the API version.
        const QUrl link = QUrl::fromEncoded(path.toUtf8(), QUrl::TolerantMode);
        const bool sameOrigin = link.isValid() && link.userInfo().isEmpty()
            && link.scheme().compare(m_baseUrl.scheme(), Qt::CaseInsensitive) == 0
            && link.host().compare(m_baseUrl.host(), Qt::CaseInsensitive) == 0 && !link.host().isEmpty()
            && effectivePort(link) == effectivePort(m_baseUrl);
        // Dot segments are resolved before the prefix test: "/v1.0/../beta/me" becomes "/beta/me"
        // and is refused, although its raw text begins with the version path.
        const QString linkPath = link.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded);
        if (!sameOrigin || !linkPath.startsWith(versionPath))
            throw MicrosoftOAuthError::server(invalidPagingLinkSentence);
        return link;
    }

    QString base = m_baseUrl.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // Strict parsing makes a badly encoded path an error instead of having Qt repair it into a
    // different request.
    const QUrl url = QUrl::fromEncoded((base + apiVersionPath + path).toUtf8(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw MicrosoftOAuthError::server(invalidRequestSentence);
    return url;
}

// Parameters are taken by value because the coroutine uses them after suspending, when a caller's
// temporaries may be gone. The comparison with sendPath is exact, so a send must pass that path
// without a query to be kept from repeating.
QCoro::Task<QByteArray> MicrosoftGraphService::request(QString path, QByteArray method,
                                                       std::optional<QByteArray> body, QByteArray contentType,
                                                       OAuthToken token, std::optional<QString> accountID,
                                                       int retryAttempt, int authenticationRetryAttempt,
                                                       StopToken stop, qint64 maxAnswerBytes)
{
    // Graph may have accepted a message before it answered 429 or 503, or before the
    // connection closed; sending it again would deliver it twice, so its failure goes
    // back to the user to retry.
    const bool mayRepeat = !(method == QByteArrayLiteral("POST") && path == sendPath);
    for (;;) {
        // Built anew in each round, since a sent-again request may carry a refreshed token.
        QNetworkRequest outgoing(requestUrl(path));
        outgoing.setTransferTimeout(int(std::chrono::milliseconds(requestTimeout).count()));
        // The bearer token must never follow a redirect to another origin.
        outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
        outgoing.setRawHeader(QByteArrayLiteral("Authorization"),
                              QByteArrayLiteral("Bearer ") + token.accessToken.toUtf8());
        // Sent with every request, so that ids taken from one answer are of the same kind as those
        // later requests name.
        outgoing.setRawHeader(QByteArrayLiteral("Prefer"), preferHeader);
        if (body)
            outgoing.setRawHeader(QByteArrayLiteral("Content-Type"), contentType);

        http::Answer answer;
        try {
            QCoro::Task<http::Answer> exchanging =
                http::exchange(m_network, outgoing, method, body, maxAnswerBytes, stop,
                               mayRepeat ? http::Resend::allowed : http::Resend::never);
            answer = co_await exchanging;
        } catch (const http::AnswerTooLargeError &error) {
            // Only the size limit is turned into a sentence here; other exceptions from the
            // exchange reach the caller unchanged.
            throw MicrosoftOAuthError::server(failurePrefix + error.message());
        }
        // An answer without a status becomes 0, which matches no retry or success branch and ends
        // in the general failure.
        const int status = answer.status.value_or(0);

        // Allowed once per request and counted apart from the 429/503 retries. It covers sends
        // too, since a request refused for its token was not accepted.
        if (status == 401 && authenticationRetryAttempt == 0 && accountID) {
            QCoro::Task<OAuthToken> refreshing = forceRefreshStoredToken(*accountID, token.accessToken, stop);
            OAuthToken refreshed = co_await refreshing;
            token = refreshed;
            authenticationRetryAttempt = 1;
            continue;
        }
        // At most three repeats, so four attempts and 30 seconds of waiting in all. After that, or
        // at once for a send, the answer falls through to the failure at the end.
        if ((status == 429 || status == 503) && retryAttempt < maxRetries && mayRepeat) {
            const double seconds = retryWaitSeconds(answer.retryAfter, retryAttempt);
            QCoro::Task<void> waiting = m_clock.sleep(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)), stop);
            co_await waiting;
            ++retryAttempt;
            continue;
        }
        if (status >= 200 && status <= 299)
            co_return answer.body;
        // Reached when the refreshed token was refused as well, or when no account id was given.
        if (status == 401)
            throw MicrosoftOAuthError::reauthenticationRequired();
        throw MicrosoftOAuthError::server(failurePrefix + failureText(answer.body));
    }
}

} // namespace pelmar
