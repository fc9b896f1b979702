// Account store state, start-up, sign-in, sign-out and the session exchange.
// Only the newest exchange may change published state; a sign-out makes older answers void.
#include "stores/account/AccountStore.h"

#include "platform/KeychainSecretStore.h"
#include "services/gmail/GmailService.h"
#include "services/signin/GoogleOAuthService.h"
#include "services/signin/OAuthBrowserSignIn.h"
#include "services/account/AccountServiceError.h"

#include <QNetworkAccessManager>
#include <QPointer>

namespace pelmar {

namespace {

// The hosted mailbox's token is used once, for its profile, and never kept: it must not
// reach the mail accounts' token store.
class UnstoredGoogleToken final : public GmailService::TokenProvider
{
public:
    explicit UnstoredGoogleToken(QNetworkAccessManager &network) : m_network(network) {}
    // Nothing is ever found here, in keeping with save, which drops what it is given.
    QCoro::Task<std::optional<OAuthToken>> load(QString) override { co_return std::nullopt; }
    QCoro::Task<void> save(OAuthToken, QString) override { co_return; }
    QCoro::Task<OAuthToken> refresh(OAuthToken token, StopToken stop) override
    {
        // The service is a local of the coroutine, so it stays alive in the frame until the
        // refresh has been awaited.
        GoogleOAuthService google(m_network);
        QCoro::Task<OAuthToken> refreshing = google.refresh(std::move(token), std::move(stop));
        OAuthToken refreshed = co_await refreshing;
        co_return refreshed;
    }

private:
    QNetworkAccessManager &m_network;
};

// The network manager comes as a pointer and must outlive the sign-in, since the coroutine uses it
// after this call has returned to its caller.
QCoro::Task<OAuthToken> browserGoogleSignIn(QNetworkAccessManager *network, QString loginHint, StopToken stop)
{
    GoogleOAuthService google(*network);
    QCoro::Task<OAuthToken> signing = google.signIn(loginHint, std::move(stop));
    OAuthToken token = co_await signing;
    co_return token;
}

QCoro::Task<QString> gmailProfileAddress(QNetworkAccessManager *network, OAuthToken token, StopToken stop)
{
    GmailService gmail(*network, std::make_shared<UnstoredGoogleToken>(*network));
    // The account id passed here is only a label for the profile call; the token provider ignores
    // it when loading and saving.
    QCoro::Task<std::pair<QString, OAuthToken>> reading =
        gmail.profile(std::move(token), QStringLiteral("pelmar-hosted-google"), std::move(stop));
    const std::pair<QString, OAuthToken> profile = co_await reading;
    co_return profile.first;
}

// Returns the caller's network manager if there is one; otherwise it creates one, leaves it in the
// owning pointer and returns a plain pointer to it.
QNetworkAccessManager *networkOf(const AccountStoreServices &services, std::unique_ptr<QNetworkAccessManager> &owned)
{
    if (services.network)
        return services.network;
    owned = std::make_unique<QNetworkAccessManager>();
    return owned.get();
}

SecretStore *secretsOf(const AccountStoreServices &services, std::unique_ptr<SecretStore> &owned)
{
    if (services.secrets)
        return services.secrets;
    owned = std::make_unique<KeychainSecretStore>();
    return owned.get();
}

} // namespace

// The owned network manager and secret store are filled in while the service and the credential
// store are being initialised. Members initialise in declaration order, so both owning pointers
// must be declared ahead of the members that use them; otherwise their own initialisation would
// come after they were filled.
AccountStore::AccountStore(AccountStoreServices services, QObject *parent)
    : QObject(parent)
    , m_service(*networkOf(services, m_ownedNetwork),
                services.baseUrl ? *services.baseUrl : AccountService::configuredBaseUrl(services.configuration),
                services.tls, services.configuration)
    , m_credentialsStore(*secretsOf(services, m_ownedSecrets))
    , m_googleSignIn(std::move(services.googleSignIn))
    , m_googleProfileAddress(std::move(services.googleProfileAddress))
    , m_openUrl(std::move(services.openUrl))
{
    // Picks the same manager the service was built with; the default lambdas below capture this
    // pointer, so it must stay valid as long as they can run.
    QNetworkAccessManager *network = services.network ? services.network : m_ownedNetwork.get();
    if (!m_googleSignIn)
        m_googleSignIn = [network](QString hint, StopToken stop) { return browserGoogleSignIn(network, hint, stop); };
    if (!m_googleProfileAddress)
        m_googleProfileAddress = [network](OAuthToken token, StopToken stop) {
            return gmailProfileAddress(network, std::move(token), std::move(stop));
        };
    if (!m_openUrl)
        m_openUrl = OAuthBrowserSignIn::systemBrowser();
    // Each property signal is forwarded to the general one, so a listener that needs no detail can
    // connect once.
    for (auto signal : {&AccountStore::accountEmailChanged, &AccountStore::credentialsRejectedChanged,
                        &AccountStore::isCheckingChanged, &AccountStore::errorMessageChanged,
                        &AccountStore::credentialsChanged})
        connect(this, signal, this, &AccountStore::changed);
}

AccountStore::~AccountStore() = default;

void AccountStore::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

// The record's signal goes out on every call, even for an equal record, while the e-mail's goes
// out only when the address differs. A new session token for the same address thus announces the
// record alone.
void AccountStore::setCredentials(std::optional<PelmarCredentials> credentials)
{
    // The e-mail is published in the same step as the record it belongs to.
    std::optional<QString> email;
    if (credentials)
        email = credentials->email;
    m_credentials = std::move(credentials);
    emit credentialsChanged();
    if (m_accountEmail != email) {
        m_accountEmail = email;
        emit accountEmailChanged();
    }
}

void AccountStore::setCredentialsRejected(bool rejected)
{
    if (m_credentialsRejected == rejected)
        return;
    m_credentialsRejected = rejected;
    emit credentialsRejectedChanged();
}

void AccountStore::setIsChecking(bool checking)
{
    if (m_isChecking == checking)
        return;
    m_isChecking = checking;
    emit isCheckingChanged();
}

// Only the newest exchange may lower the checking flag. If exchange 2 starts while 1 is waiting,
// the end of 1 changes nothing and the flag stays up until 2 ends.
void AccountStore::finishExchange(quint64 exchange)
{
    if (exchange != m_latestExchange)
        return;
    m_latestExchangeRunning = false;
    setIsChecking(false);
}

QCoro::Task<void> AccountStore::bootstrap()
{
    // Start-up runs at most once, and only while the checking flag is still up.
    if (!m_isChecking || m_bootstrapStarted)
        co_return;
    m_bootstrapStarted = true;
    const quint64 generation = m_generation;
    QPointer<AccountStore> self(this);

    std::optional<PelmarCredentials> stored;
    std::optional<QString> failure;
    try {
        QCoro::Task<std::optional<PelmarCredentials>> loading = m_credentialsStore.load();
        stored = co_await loading;
    } catch (...) {
        failure = userMessage(std::current_exception());
    }
    // The store may have been destroyed during the await, so this test must come before any member
    // is touched.
    if (!self)
        co_return;
    // A sign-out or a sign-in came first: what was stored no longer describes the account.
    if (generation != m_generation) {
        // A running exchange lowers the flag itself when it ends; after a sign-out alone nobody
        // else would, so it is done here.
        if (!m_latestExchangeRunning)
            setIsChecking(false);
        co_return;
    }
    if (failure) {
        setErrorMessage(failure);
        setIsChecking(false);
        co_return;
    }
    if (!stored) {
        setIsChecking(false);
        co_return;
    }
    // The stored account is published before the server answers, so it remains visible if the
    // exchange fails.
    setCredentials(stored);
    QCoro::Task<void> exchanging = exchangeSession(*stored, false);
    co_await exchanging;
}

QCoro::Task<void> AccountStore::signIn(QString email, QString password)
{
    // The address is trimmed and lower-cased, but the password is passed on exactly as typed,
    // spaces included.
    const QString normalized = email.trimmed().toLower();
    if (normalized.isEmpty() || password.isEmpty()) {
        setErrorMessage(emptyFieldsSentence);
        co_return;
    }
    QCoro::Task<void> exchanging = exchangeSession(PelmarCredentials{normalized, password, std::nullopt}, true);
    co_await exchanging;
}

QCoro::Task<void> AccountStore::signOut()
{
    // Raised before anything is awaited, so that an exchange or a start-up load still waiting
    // finds its generation outdated and drops its result. The checking flag is left to them.
    ++m_generation;
    setCredentials(std::nullopt);
    setCredentialsRejected(false);

    QPointer<AccountStore> self(this);
    const AccountCredentialStore store = m_credentialsStore;
    try {
        QCoro::Task<void> deleting = store.remove();
        co_await deleting;
    } catch (...) {
        const QString failure = userMessage(std::current_exception());
        if (self)
            setErrorMessage(failure);
    }
}

// Two numbers guard the awaits. The generation tells whether the answer still counts, the exchange
// number who may lower the checking flag. With both at 1, a sign-out raises the generation to 2:
// the answer is dropped, yet exchange 1 is still the newest and lowers the flag.
QCoro::Task<void> AccountStore::exchangeSession(PelmarCredentials given, bool saveCredentials)
{
    const quint64 exchange = ++m_exchangeCounter;
    m_latestExchange = exchange;
    m_latestExchangeRunning = true;
    const quint64 generation = ++m_generation;
    setIsChecking(true);
    setErrorMessage(std::nullopt);

    QPointer<AccountStore> self(this);
    const AccountService service = m_service;
    const AccountCredentialStore store = m_credentialsStore;

    std::optional<AccountSessionGrant> grant;
    bool rejected = false;
    std::optional<QString> failure;
    try {
        QCoro::Task<AccountSessionGrant> asking = service.exchangeSession(given);
        grant = co_await asking;
    } catch (const AccountServiceError &error) {
        // A 401 means the credentials were refused and sets its own flag; other service errors
        // become a message.
        if (error.httpStatus() == 401)
            rejected = true;
        else
            failure = error.message();
    } catch (...) {
        failure = userMessage(std::current_exception());
    }
    if (!self)
        co_return;
    if (generation != m_generation) {
        finishExchange(exchange);
        co_return;
    }

    if (rejected) {
        // The published and stored credentials stay as they are; only the flag changes.
        setCredentialsRejected(true);
    } else if (!grant) {
        setErrorMessage(failure.value_or(AccountServiceError::unavailableSentence));
    } else {
        PelmarCredentials accepted = given;
        // A granted session token takes the password's place, so the password is neither published
        // nor saved. Without a token the given credentials are kept unchanged.
        if (grant->sessionToken) {
            accepted.sessionToken = grant->sessionToken;
            accepted.password.clear();
        }
        // Published before the write, so that empty credentials after it can only mean a sign-out
        // came in between.
        setCredentials(accepted);
        setCredentialsRejected(false);
        // A sign-in is always written; a start-up exchange writes only when the token changed, so
        // getting the same token back causes no write.
        if (saveCredentials || accepted.sessionToken != given.sessionToken) {
            std::optional<QString> writeFailure;
            try {
                QCoro::Task<void> saving = store.save(accepted);
                co_await saving;
            } catch (...) {
                writeFailure = userMessage(std::current_exception());
            }
            if (!self)
                co_return;
            // If credentials are still present, a newer exchange raised the generation, and the
            // record is left for it to settle.
            if (generation != m_generation) {
                // A sign-out during the write may have deleted the record before the write
                // landed; the sign-out wins.
                if (!m_credentials) {
                    try {
                        QCoro::Task<void> deleting = store.remove();
                        co_await deleting;
                    } catch (...) {
                    }
                    if (!self)
                        co_return;
                }
                finishExchange(exchange);
                co_return;
            }
            // A failed write does not undo the sign-in: the credentials stay published and the
            // acceptance signal below still goes out.
            if (writeFailure)
                setErrorMessage(keychainFailurePrefix + *writeFailure);
        }
        if (saveCredentials)
            emit signInAccepted();
    }
    finishExchange(exchange);
}

} // namespace pelmar
