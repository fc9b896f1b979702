// The store's construction: the services it owns or is given, the initialiser's steps,
// the start-up task, the observers of the published properties and the end of life.
#include "stores/MailStore.h"

#include "platform/DesktopNotifications.h"
#include "platform/KeychainSecretStore.h"
#include "platform/SystemClock.h"
#include "platform/UserDefaults.h"
#include "stores/NewMailNotifier.h"
#include "stores/UnavailableMailProvider.h"
#include "services/relay/ResendIdentityService.h"
#include "services/relay/SendingIdentityStore.h"

#include <QNetworkAccessManager>

namespace pelmar {

namespace {

template <class Owned, class... Args>
std::unique_ptr<Owned> ownedUnless(const void *given, Args &&...args)
{
    return given ? nullptr : std::make_unique<Owned>(std::forward<Args>(args)...);
}

GmailServiceOptions gmailOptionsFor(GmailServiceOptions options, Clock &clock, UserDefaults &defaults)
{
    if (!options.clock)
        options.clock = &clock;
    if (!options.defaults)
        options.defaults = &defaults;
    return options;
}

MicrosoftGraphServiceOptions microsoftOptionsFor(const MailStoreServices &services)
{
    MicrosoftGraphServiceOptions options = services.microsoftOptions;
    if (!options.clock)
        options.clock = services.clock;
    return options;
}

// The relay of sending identities with the identity store it reads keys from.
class OwnedResendRelay final : public MailRelay
{
public:
    OwnedResendRelay(QNetworkAccessManager &network, UserDefaults &defaults, SecretStore &secrets, Clock *clock)
        : m_identities(defaults, secrets), m_relay(network, m_identities, relayOptions(defaults, clock))
    {
    }
    QCoro::Task<void> send(OutgoingMessage message, MailAccount account, StopToken stop) override
    {
        return m_relay.send(std::move(message), std::move(account), std::move(stop));
    }

private:
    static ResendIdentityServiceOptions relayOptions(UserDefaults &defaults, Clock *clock)
    {
        ResendIdentityServiceOptions options;
        options.clock = clock;
        options.defaults = &defaults;
        return options;
    }
    SendingIdentityStore m_identities;
    ResendIdentityService m_relay;
};

} // namespace

MailStore::MailStore(UserDefaults &defaults, bool loadPersistedState, ReadStateWriter readStateWriter,
                     MailStoreServices services, QObject *parent)
    : QObject(parent)
    , m_ownedSecrets(ownedUnless<KeychainSecretStore>(services.secrets))
    , m_ownedNetwork(ownedUnless<QNetworkAccessManager>(services.network))
    // The providers keep references to the token store, the sign-in service and the IMAP
    // stores declared further down; they only store them here and use them once the store
    // is complete.
    , m_ownedMicrosoft(services.microsoft ? nullptr
                                          : std::make_unique<MicrosoftGraphService>(
                                                services.network ? *services.network : *m_ownedNetwork, m_keychain,
                                                m_microsoftOAuth, microsoftOptionsFor(services)))
    , m_ownedImap(services.imap ? nullptr
                                : std::make_unique<IMAPSMTPService>(m_imapConfigurations, m_imapCredentials,
                                                                    services.imapOptions))
    , m_ownedRelay(services.relay ? nullptr
                                  : std::make_unique<OwnedResendRelay>(
                                        services.network ? *services.network : *m_ownedNetwork, defaults,
                                        services.secrets ? *services.secrets : *m_ownedSecrets, services.clock))
    , m_ownedDesktopNotifications(ownedUnless<DesktopNotifications>(services.notifier))
    , m_ownedNotifier(services.notifier ? nullptr
                                        : std::make_unique<DesktopNewMailNotifier>(
                                              *static_cast<DesktopNotifications *>(m_ownedDesktopNotifications.get())))
    , m_clock(services.clock ? *services.clock : static_cast<Clock &>(SystemClock::shared()))
    , m_secrets(services.secrets ? *services.secrets : *m_ownedSecrets)
    , m_network(services.network ? *services.network : *m_ownedNetwork)
    , m_relay(services.relay ? *services.relay : *m_ownedRelay)
    , m_notifier(services.notifier ? services.notifier : m_ownedNotifier.get())
    , m_appFolder(services.appFolder.value_or(AppFolder()))
    , m_fileWorker(QStringLiteral("MailStoreFiles"))
    // Steps 1 to 3: published defaults (member initialisers), the arguments, the services
    // in the order of their table.
    , m_defaults(defaults)
    , m_keychain(m_secrets)
    , m_googleOAuth(m_network)
    , m_microsoftOAuth(m_network)
    , m_gmailService(services.gmailTokens
                         ? std::make_unique<GmailService>(m_network, services.gmailTokens,
                                                          gmailOptionsFor(services.gmailOptions, m_clock, defaults))
                         : std::make_unique<GmailService>(m_network, m_keychain, m_googleOAuth,
                                                          gmailOptionsFor(services.gmailOptions, m_clock, defaults)))
    , m_microsoft(services.microsoft ? *services.microsoft : *m_ownedMicrosoft)
    , m_imapConfigurations(defaults)
    , m_imapCredentials(m_secrets)
    , m_imap(services.imap ? *services.imap : *m_ownedImap)
    , m_gmail(std::make_unique<MailServiceRouter>(*m_gmailService, m_microsoft, m_imap, m_relay))
    , m_openAIKeyStore(m_secrets)
    , m_openAI(services.openAI)
    , m_preferenceSync(defaults)
    , m_readStateWriter(std::move(readStateWriter))
    , m_draftPersistence(m_appFolder)
    , m_pendingSendPersistence(m_appFolder)
    , m_googleSignIn(services.googleSignIn)
    , m_microsoftSignIn(services.microsoftSignIn)
{
    m_aiUsage = AIMonthlyUsage{currentMonthKey(m_clock.now()), 0, 0, 0, 0.0};

    // Step 4: a store without persisted state has no cache, no records and no task.
    if (!loadPersistedState) {
        m_cachedListsLoaded = true;
        m_startupFinished = true;
        return;
    }

    // Step 5: the cache object exists now; its file is opened first thing in the start-up
    // task, and every cache job queues behind that opening on the cache's own thread.
    m_mailCache = std::make_unique<MailCacheStore>(services.cacheDatabasePath, m_appFolder);

    // Step 6.
    loadAccounts();
    loadSignatures();
    loadContacts();
    loadSnoozedMessages();
    loadPowerUserData();
    // Step 7 (the pending-send file) runs in the start-up task: reading it means file I/O.
    // Steps 8 and 9.
    applyStoredUndoSendDelay();
    loadAIPreferences();
    // Steps 10 and 11 (the OpenAI key, "Drafts.json") also run in the start-up task.
    // Step 12.
    m_inlineImageSourceCache.setCountLimit(40);
    m_inlineImageSourceCache.setTotalCostLimit(24 * 1'048'576);
    // Step 13.
    startTask(finishStartup());
}

MailStore::~MailStore()
{
    // Sleeping loops and debounced refreshes end with a cancellation instead of waking
    // into a destroyed store; jobs queued on the store's workers are finished by them.
    m_lifetime.requestStop();
    if (m_accountsSaveTimer && m_accountsSaveTimer->isActive())
        saveAccounts();
    for (const std::shared_ptr<StopSource> &task : std::as_const(m_countRefreshTasks))
        task->requestStop();
    if (m_conversationTask)
        m_conversationTask->requestStop();
}

QCoro::Task<void> MailStore::finishStartup()
{
    // Every await below is on the store's own workers, whose jobs never resume a store that
    // has gone, or on the secret store, after which `self` is checked.
    QPointer<MailStore> self(this);

    // Step 5: a cache that cannot be opened is dropped silently; the store works on
    // without one.
    try {
        auto opening = m_mailCache->open();
        co_await opening;
    } catch (...) {
        // Kept alive, not destroyed: a job another operation queued meanwhile still
        // finishes (with "Unknown SQLite error") instead of never resuming.
        m_failedMailCache = std::move(m_mailCache);
    }

    // Step 13 proper, ahead of the others: the cached lists are what the window paints
    // first, so they come before the pending sends, the Keychain and the drafts. Only the
    // newest rows of a long list are read for that frame; the rest come right after it.
    auto cached = loadCachedMailboxes(cachedListHeadRows);
    co_await cached;
    if (!self)
        co_return;
    m_cachedListsLoaded = true;
    emit cachedListsLoaded();
    // A window painting these lists takes the rest up with releaseStartup().
    if (m_startupHeld)
        co_return;
    auto rest = finishStartupAfterCachedLists();
    co_await rest;
}

void MailStore::holdStartupAfterCachedLists()
{
    if (!m_cachedListsLoaded)
        m_startupHeld = true;
}

void MailStore::releaseStartup()
{
    if (!std::exchange(m_startupHeld, false))
        return;
    // Not yet at the hold: the start-up task goes straight on when it gets there.
    if (m_cachedListsLoaded)
        startTask(finishStartupAfterCachedLists());
}

QCoro::Task<void> MailStore::finishStartupAfterCachedLists()
{
    QPointer<MailStore> self(this);

    // The rest of the lists whose newest rows alone were read for the first frame.
    auto rest = loadCachedMailboxes();
    co_await rest;
    if (!self)
        co_return;

    // Step 7.
    auto pending = loadPendingSends();
    co_await pending;

    // Step 10.
    bool keyConfigured = false;
    try {
        auto loading = m_openAIKeyStore.load();
        const std::optional<QString> key = co_await loading;
        keyConfigured = key && !key->isEmpty();
    } catch (...) {
        keyConfigured = false;
    }
    if (!self)
        co_return;
    setAiKeyIsConfigured(keyConfigured);

    // Step 11.
    auto drafts = loadDrafts();
    co_await drafts;

    m_startupFinished = true;
    emit startupFinished();
}

// ---- Observers ------------------------------------------------------------------------

void MailStore::setAiModel(OpenAIModel value)
{
    m_aiModel = value;
    emit aiModelChanged();
    saveAIPreferences();
}

void MailStore::setAiMonthlyRequestLimit(qint64 value)
{
    m_aiMonthlyRequestLimit = value;
    emit aiMonthlyRequestLimitChanged();
    saveAIPreferences();
}

void MailStore::setAiAutomaticTriage(bool value)
{
    m_aiAutomaticTriage = value;
    emit aiAutomaticTriageChanged();
    saveAIPreferences();
}

void MailStore::setUndoSendDelaySeconds(qint64 value)
{
    if (!undoSendDelayOptions.contains(value)) {
        // The nearest option; on a tie the smaller one, since a later option replaces the
        // best so far only when strictly nearer.
        qint64 best = undoSendDelayOptions.first();
        for (qint64 option : undoSendDelayOptions) {
            const auto distance = [value](qint64 o) {
                return o > value ? quint64(o) - quint64(value) : quint64(value) - quint64(o);
            };
            if (distance(option) < distance(best))
                best = option;
        }
        value = best;
    }
    m_undoSendDelaySeconds = value;
    emit undoSendDelaySecondsChanged();
    m_defaults.setInteger(m_undoSendDelayKey, value);
}

} // namespace pelmar
