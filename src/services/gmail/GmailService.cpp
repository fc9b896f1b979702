// The Gmail request core and token lifecycle: pacing, bearer token, refresh before expiry
// and after a 401, the reconnect bracket, rate-limit retries and the failure sentences.
#include "services/gmail/GmailService.h"

#include "services/http/BoundedExchange.h"

#include "platform/RemoteBaseUrl.h"
#include "platform/SystemClock.h"
#include "platform/UserDefaults.h"
#include "services/gmail/GmailMissingResourceError.h"
#include "services/signin/GoogleOAuthService.h"
#include "services/keychain/KeychainTokenStore.h"
#include "services/signin/OAuthError.h"
#include "services/signin/OAuthTokenRequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <qcoro/qcoronetworkreply.h>

namespace pelmar {

namespace {

// The program's tokens: the token store for load and save, Google for the refresh.
class KeychainGoogleTokens final : public GmailService::TokenProvider
{
public:
    // Both services are held by reference and must outlive this object and the tasks it hands out.
    KeychainGoogleTokens(KeychainTokenStore &store, GoogleOAuthService &oauth) : m_store(store), m_oauth(oauth) {}

    QCoro::Task<std::optional<OAuthToken>> load(QString accountID) override
    {
        return m_store.load(std::move(accountID));
    }
    QCoro::Task<void> save(OAuthToken token, QString accountID) override
    {
        return m_store.save(std::move(token), std::move(accountID));
    }
    QCoro::Task<OAuthToken> refresh(OAuthToken token, StopToken stop) override
    {
        return m_oauth.refresh(std::move(token), std::move(stop));
    }

private:
    KeychainTokenStore &m_store;
    GoogleOAuthService &m_oauth;
};

struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

// Separates a refused sign-in, which a newer stored token may cure, from other failures, which the
// token methods pass on unchanged.
bool isReauthentication(const OAuthError &error)
{
    return error.kind() == OAuthError::Kind::reauthenticationRequired;
}

// Gives nothing for malformed input, where plain decoding would put replacement characters into
// the text.
std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

GmailService::GmailService(QNetworkAccessManager &network, KeychainTokenStore &tokenStore,
                           GoogleOAuthService &oauth, Options options)
    : GmailService(network, std::make_shared<KeychainGoogleTokens>(tokenStore, oauth), std::move(options))
{
}

// Options left null fall back to the process-wide objects. Whatever is passed instead is kept by
// reference and must outlive the service.
GmailService::GmailService(QNetworkAccessManager &network, std::shared_ptr<TokenProvider> tokens, Options options)
    : m_network(network),
      m_tokens(std::move(tokens)),
      m_baseUrl(options.baseUrl),
      m_pacer(options.pacer ? *options.pacer : GmailRequestPacer::shared()),
      m_clock(options.clock ? *options.clock : static_cast<Clock &>(SystemClock::shared())),
      m_defaults(options.defaults ? *options.defaults : UserDefaults::standard())
{
}

GmailService::~GmailService() = default;

// Percent-encoding leaves dots as they are, and a segment of "." or ".." would change the path
// when the address is resolved. An id made only of dots is therefore refused, and so is an empty
// one, whose count and size are both 0; "a.b" passes with 1 against 3.
QString GmailService::pathSegment(const QString &id)
{
    if (id.count(QLatin1Char('.')) == id.size())
        throw OAuthError::server(failurePrefix + QStringLiteral("The request address is not valid."));
    return percentEncoded(id);
}

// Slashes and question marks are encoded too, so the text can neither add a path segment nor start
// a query.
QString GmailService::percentEncoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// ---- The reconnect bracket -------------------------------------------------------------

void GmailService::noteWillReconnect(const QString &accountID)
{
    m_reconnectingAccountIDs.insert(accountID);
    // A refresh already under way compares this number with the one it started from and, on a
    // difference, does not save its result.
    ++m_tokenGenerationByAccount[accountID];
    m_rejectedAccessTokensByAccount.remove(accountID);
}

void GmailService::noteReconnectEnded(const QString &accountID)
{
    m_reconnectingAccountIDs.remove(accountID);
    // Raised again at the end because a refresh may finish after the account has left the set;
    // only the changed number then shows that a reconnect took place.
    ++m_tokenGenerationByAccount[accountID];
    // Also cleared after a cancelled reconnect, so the token still in the store gets another try.
    m_rejectedAccessTokensByAccount.remove(accountID);
}

QCoro::Task<void> GmailService::willReconnect(QString accountID)
{
    noteWillReconnect(accountID);
    co_return;
}

QCoro::Task<void> GmailService::didReconnect(QString accountID)
{
    noteReconnectEnded(accountID);
    co_return;
}

QCoro::Task<void> GmailService::didCancelReconnect(QString accountID)
{
    noteReconnectEnded(accountID);
    co_return;
}

// ---- Token lifecycle -------------------------------------------------------------------

bool GmailService::isFresh(const OAuthToken &token) const
{
    // The margin makes a token count as expired early, so it does not run out between this check
    // and the request's arrival.
    return token.expiresAt > m_clock.now().addingSeconds(refreshMarginSeconds);
}

// Loads the account's token and refreshes it if needed. When the refresh is refused, it looks once
// more for a token stored meanwhile, and only then records the refusal and asks for a new sign-in.
QCoro::Task<OAuthToken> GmailService::storedValidToken(QString accountID, StopToken stop)
{
    // During a reconnect the stored token is about to be replaced, so it is neither used nor
    // refreshed.
    if (m_reconnectingAccountIDs.contains(accountID))
        throw OAuthError::reauthenticationRequired();

    QCoro::Task<std::optional<OAuthToken>> loading = m_tokens->load(accountID);
    const std::optional<OAuthToken> stored = co_await loading;
    if (!stored)
        throw OAuthError::reauthenticationRequired();

    // Looked up after the load, because the hash may change while the coroutine is suspended and
    // an iterator would not survive that.
    const auto rejected = m_rejectedAccessTokensByAccount.constFind(accountID);
    if (rejected != m_rejectedAccessTokensByAccount.constEnd()) {
        // Google refused this very token before: asking again would only be refused again.
        if (*rejected == stored->accessToken)
            throw OAuthError::reauthenticationRequired();
        // The store now holds a different token, so the old refusal no longer applies.
        m_rejectedAccessTokensByAccount.remove(accountID);
    }

    try {
        QCoro::Task<OAuthToken> validating = validToken(*stored, accountID, true, stop);
        OAuthToken valid = co_await validating;
        co_return valid;
    } catch (const OAuthError &error) {
        // A refusal just falls out of the handler, since co_await is not allowed inside a catch
        // block and the store must be read again.
        if (!isReauthentication(error))
            throw;
    }

    // Another task may have stored a new token while this refresh was being refused.
    QCoro::Task<std::optional<OAuthToken>> reloading = m_tokens->load(accountID);
    const std::optional<OAuthToken> current = co_await reloading;
    if (current && current->accessToken != stored->accessToken) {
        m_rejectedAccessTokensByAccount.remove(accountID);
        // This is the last try: if this token is refused as well, the error goes straight to the
        // caller.
        QCoro::Task<OAuthToken> validating = validToken(*current, accountID, true, stop);
        OAuthToken valid = co_await validating;
        co_return valid;
    }
    // Later calls fail at once without asking Google, until the store holds another access token
    // or a reconnect clears the entry.
    m_rejectedAccessTokensByAccount.insert(accountID, stored->accessToken);
    throw OAuthError::reauthenticationRequired();
}

// Returns a fresh token unchanged, otherwise a refreshed one, which is saved only if persist is
// set and no reconnect has touched the account. The caller gets the refreshed token even when it
// was not saved.
QCoro::Task<OAuthToken> GmailService::validToken(OAuthToken token, QString accountID, bool persist, StopToken stop)
{
    if (isFresh(token))
        co_return token;
    // Taken before the refresh suspends. If it is 4 here and a reconnect raises it to 5 meanwhile,
    // the save is skipped.
    const int startGeneration = generation(accountID);
    QCoro::Task<OAuthToken> refreshing = m_tokens->refresh(token, stop);
    OAuthToken refreshed = co_await refreshing;
    // A reconnect that began meanwhile stores its own token; this one must not replace it.
    if (persist && generation(accountID) == startGeneration && !m_reconnectingAccountIDs.contains(accountID)) {
        QCoro::Task<void> saving = m_tokens->save(refreshed, accountID);
        co_await saving;
    }
    co_return refreshed;
}

// Used after a 401, so the stored token is refreshed even if its expiry time still lies ahead: the
// server's answer outweighs the clock. The token that was refused is passed in to tell whether the
// store already holds a newer one.
QCoro::Task<OAuthToken> GmailService::forceRefreshStoredToken(QString accountID, QString rejectedAccessToken,
                                                              StopToken stop)
{
    QCoro::Task<std::optional<OAuthToken>> loading = m_tokens->load(accountID);
    const std::optional<OAuthToken> stored = co_await loading;
    if (!stored)
        throw OAuthError::reauthenticationRequired();
    // Several requests can be refused for one expired token; the first to refresh stores
    // the new one and the others simply use it.
    if (stored->accessToken != rejectedAccessToken && isFresh(*stored))
        co_return *stored;

    const int startGeneration = generation(accountID);
    std::optional<OAuthToken> refreshed;
    try {
        QCoro::Task<OAuthToken> refreshing = m_tokens->refresh(*stored, stop);
        OAuthToken granted = co_await refreshing;
        refreshed = granted;
    } catch (const OAuthError &error) {
        // Other failures, such as a lost connection, say nothing about the token, so it is not
        // marked as rejected.
        if (!isReauthentication(error))
            throw;
    }

    if (refreshed) {
        // A reconnect started or ended during the refresh. The token it stored is preferred; if
        // the store is unchanged, the refreshed token serves this request but is not saved.
        if (generation(accountID) != startGeneration || m_reconnectingAccountIDs.contains(accountID)) {
            QCoro::Task<std::optional<OAuthToken>> reloading = m_tokens->load(accountID);
            const std::optional<OAuthToken> current = co_await reloading;
            if (current && current->accessToken != stored->accessToken)
                co_return *current;
            co_return *refreshed;
        }
        // Saved before returning, so other requests refused for the same old token find the new
        // one in the store.
        QCoro::Task<void> saving = m_tokens->save(*refreshed, accountID);
        co_await saving;
        co_return *refreshed;
    }

    QCoro::Task<std::optional<OAuthToken>> reloading = m_tokens->load(accountID);
    const std::optional<OAuthToken> current = co_await reloading;
    // Freshness is required here because no further refresh follows on this path.
    if (current && current->accessToken != stored->accessToken && isFresh(*current)) {
        m_rejectedAccessTokensByAccount.remove(accountID);
        co_return *current;
    }
    m_rejectedAccessTokensByAccount.insert(accountID, stored->accessToken);
    throw OAuthError::reauthenticationRequired();
}

// ---- Request core ----------------------------------------------------------------------

QString GmailService::failureText(const QByteArray &body)
{
    // Prefers the message in Gmail's error object, then the body as plain text, and uses the fixed
    // sentence only if the body is not valid UTF-8.
    try {
        const auto error = gmailwire::decodeAnswer<gmailwire::GmailErrorResponse>(body);
        if (error.error.message)
            return *error.error.message;
    } catch (const json::DecodeError &) {
    }
    return strictUtf8(body).value_or(QStringLiteral("Unknown Gmail API error"));
}

// Makes one exchange without pacing or retries. HTTP error statuses are returned for request to
// judge; it throws for an unusable address or token, or an answer that is too large. All address
// and token checks come before anything is sent.
QCoro::Task<GmailService::Answer> GmailService::sendOnce(QString path, QByteArray method,
                                                         std::optional<QByteArray> body, OAuthToken token,
                                                         StopToken stop)
{
    QString base = m_baseUrl.toString(QUrl::FullyEncoded);
    // Trailing slashes are dropped so that joining does not put an empty segment into the path.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // Strict parsing refuses a malformed address instead of repairing it, so ids and query values
    // must already be percent-encoded in path.
    const QUrl url = QUrl::fromEncoded((base + QStringLiteral("/gmail/v1/users/me/") + path).toUtf8(),
                                       QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw OAuthError::server(failurePrefix + QStringLiteral("The request address is not valid."));
    // The bearer token rides on every request: never in clear text to a remote host.
    if (!RemoteBaseUrl::isAllowed(url))
        throw OAuthError::server(failurePrefix + InsecureBaseUrlError().message());
    // Only a bearer token goes into the header: CR or LF would start headers of its own.
    if (!OAuthTokenRequest::isBearerToken(token.accessToken))
        throw OAuthError::reauthenticationRequired();

    QNetworkRequest request(url);
    request.setTransferTimeout(int(std::chrono::milliseconds(requestTimeout).count()));
    // The bearer token must never follow a redirect to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.accessToken.toUtf8());
    if (body)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));

    // A send or import the server may already have accepted must never go out twice, so the
    // network layer may not repeat it by itself after a connection lost before the answer.
    const bool createsMessage = method == QByteArrayLiteral("POST")
        && (path == QLatin1String("messages/send") || path.startsWith(QLatin1String("messages/import")));
    http::Answer answer;
    try {
        QCoro::Task<http::Answer> exchanging = http::exchange(m_network, request, method, body, maxAnswerBytes, stop,
                                                              createsMessage ? http::Resend::never
                                                                             : http::Resend::allowed);
        answer = co_await exchanging;
    } catch (const http::AnswerTooLargeError &tooLarge) {
        // Reported as the same error type as other Gmail failures, so callers need not know the
        // HTTP layer's own type.
        throw OAuthError::server(failurePrefix + tooLarge.message());
    }
    Answer result{answer.status, std::move(answer.body), std::nullopt};
    if (answer.retryAfter)
        result.retryAfter = QString::fromLatin1(*answer.retryAfter);
    co_return result;
}

// Repeats sendOnce until an answer is final. The two attempt counters are separate, so a refresh
// after a 401 does not use up a rate-limit retry.
QCoro::Task<QByteArray> GmailService::request(QString path, QByteArray method, std::optional<QByteArray> body,
                                              OAuthToken token, std::optional<QString> accountID, int retryAttempt,
                                              int authenticationRetryAttempt, bool interactive, StopToken stop)
{
    // Requests without an account share one pacing key, and a 401 is final for them because there
    // is no stored token to refresh.
    const QString key = accountID.value_or(GmailRequestPacer::profileKey);
    for (;;) {
        // Every repeat waits here again, which is also what makes a retry sit out the cool-down
        // set below.
        QCoro::Task<void> pacing = m_pacer.wait(key, interactive, stop);
        co_await pacing;
        QCoro::Task<Answer> sending = sendOnce(path, method, body, token, stop);
        const Answer answer = co_await sending;
        // An exchange that ended without a status counts as 0, matches none of the cases and ends
        // in the general failure.
        const int status = answer.status.value_or(0);

        if (status == 401 && authenticationRetryAttempt == 0 && accountID) {
            QCoro::Task<OAuthToken> refreshing = forceRefreshStoredToken(*accountID, token.accessToken, stop);
            OAuthToken refreshed = co_await refreshing;
            token = refreshed;
            // Allows a single refresh per request; a second 401 is reported as a failure instead
            // of looping.
            authenticationRetryAttempt = 1;
            continue;
        }
        if (answer.status && GmailQuotaPolicy::isRateLimited(status, answer.body)) {
            // The cool-down is set even when this request gives up, so the account's other
            // requests hold back too. Without a longer Retry-After, a read that starts at attempt
            // 0 cools down 60, then 120, then 240 seconds, and fails after the third refusal.
            m_pacer.coolDown(key, GmailQuotaPolicy::cooldown(answer.retryAfter, retryAttempt, m_clock.now()));
            // Only reads are repeated: a write may have taken effect before Gmail refused it.
            if (method == QByteArrayLiteral("GET") && retryAttempt < 2) {
                ++retryAttempt;
                continue;
            }
            throw OAuthError::server(rateLimitSentence);
        }
        if (status >= 200 && status <= 299)
            co_return answer.body;
        if (status == 404)
            throw GmailMissingResourceError(failureText(answer.body));
        throw OAuthError::server(failurePrefix + failureText(answer.body));
    }
}

// Starts with both attempt counters at 0, so a read has its token refresh and both rate-limit
// retries ahead of it.
QCoro::Task<QByteArray> GmailService::get(QString path, OAuthToken token, std::optional<QString> accountID,
                                          bool interactive, StopToken stop)
{
    return request(std::move(path), QByteArrayLiteral("GET"), std::nullopt, std::move(token), std::move(accountID), 0,
                   0, interactive, std::move(stop));
}

} // namespace pelmar
