// The one object holding the mail state every window shows: accounts, per-mailbox lists,
// selection, records, settings and the error text, with the services it owns.
#pragma once

#include "models/AIMessageInsights.h"
#include "models/AIMonthlyUsage.h"
#include "models/ComposeMode.h"
#include "models/FollowUpReminder.h"
#include "models/GmailLabel.h"
#include "models/MailAccount.h"
#include "models/MailContact.h"
#include "models/MailDraft.h"
#include "models/MailFilterRule.h"
#include "models/MailMessage.h"
#include "models/MailTemplate.h"
#include "models/MailboxKind.h"
#include "models/MessageKey.h"
#include "models/PendingSend.h"
#include "models/ScheduledMessage.h"
#include "models/SendingIdentity.h"
#include "models/SignaturePreference.h"
#include "models/SmartFolder.h"
#include "models/SnoozedMessageRecord.h"
#include "platform/AppFolder.h"
#include "platform/Async.h"
#include "platform/Clock.h"
#include "platform/SerialWorker.h"
#include "services/gmail/GmailService.h"
#include "services/signin/GoogleOAuthService.h"
#include "services/keychain/KeychainTokenStore.h"
#include "services/provider/MailServiceRouter.h"
#include "services/signin/MicrosoftOAuthService.h"
#include "services/ai/AITextResult.h"
#include "services/ai/OpenAIKeyStore.h"
#include "services/ai/OpenAIModel.h"
#include "services/imap/IMAPAccountConfigurationStore.h"
#include "services/imap/IMAPCredentialStore.h"
#include "stores/InlineImageSourceCache.h"
#include "stores/MailCacheStore.h"
#include "stores/PreferenceSyncStore.h"
#include "support/files/DraftPersistence.h"
#include "support/files/PendingSendPersistence.h"
// Writing on the user's behalf (outbox, drafts, attachments, accounts, labels, spam, snooze).
#include "models/IMAPAccountConfiguration.h"
#include "models/IMAPAccountCredentials.h"
#include "models/IncomingAttachment.h"
#include "models/OAuthToken.h"
#include "models/OutgoingMessage.h"
#include "services/graph/MicrosoftGraphService.h"
#include "services/imap/IMAPSMTPService.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QUndoStack;

namespace pelmar {

class MailProviderService;
class MailRelay;
class NewMailNotifier;
class OpenAIService;
class SecretStore;
class UserDefaults;

// What the store creates for itself unless a caller (a test, the application shell at
// merge time) hands it another implementation. Everything given must outlive the store.
struct MailStoreServices
{
    // The system clock when null.
    Clock *clock = nullptr;
    // The desktop's Secret Service when null.
    SecretStore *secrets = nullptr;
    // A network manager of the store's own when null.
    QNetworkAccessManager *network = nullptr;
    // Gmail's address and pacer; its user defaults and clock default to the store's.
    GmailServiceOptions gmailOptions;
    // Replaces the Keychain token store and Google refresh inside the Gmail service.
    std::shared_ptr<GmailService::TokenProvider> gmailTokens;
    // The Microsoft Graph and IMAP/SMTP providers and the relay of sending identities;
    // until they are given, their accounts fail with a plain sentence.
    MailProviderService *microsoft = nullptr;
    MailProviderService *imap = nullptr;
    MailRelay *relay = nullptr;
    // The AI client, absent until one is given.
    OpenAIService *openAI = nullptr;
    // The SQLite file; "MailCache.sqlite3" in the app folder when absent.
    std::optional<QString> cacheDatabasePath;
    // The folder of the cache's default location, "Drafts.json" and "PendingSends.json".
    std::optional<AppFolder> appFolder;
    // The desktop notification service when null.
    NewMailNotifier *notifier = nullptr;

    // ---- Writing on the user's behalf: accounts ----
    // Options of the store's own Microsoft Graph and IMAP/SMTP providers (used when none
    // is given above): their addresses, clocks, trusted CAs and timeouts.
    MicrosoftGraphServiceOptions microsoftOptions;
    IMAPSMTPService::Options imapOptions;
    // Replace the browser sign-in of a new or reconnected account: (login hint) → token.
    std::function<QCoro::Task<OAuthToken>(std::optional<QString>)> googleSignIn;
    std::function<QCoro::Task<OAuthToken>(std::optional<QString>)> microsoftSignIn;
};

// Lives on the GUI thread; every operation is a coroutine that re-checks the state after
// each await, and blocking work (SQLite, the JSON files) runs on the store's workers.
//
// Observation: every published property has its own change signal, named after the
// property with "Changed" appended (accountsChanged, selectedMessageIDChanged …). It is
// emitted after every assignment through the property's setter, equal values included,
// and after every in-place change the store makes. Views connect to the signals of the
// properties they show and read the new value from the getter. Every later published
// property follows the same rule.
//
// Changes of the five observed message lists (messagesByAccount, sentMessagesByAccount,
// messagesByMailboxKey, snoozedMessages, searchResults) also advance
// messageListRevision by exactly 1, which invalidates the memoised selectedMessages.
class MailStore : public QObject
{
    Q_OBJECT
public:
    using MessageLists = QHash<QString, QList<MailMessage>>;
    // Replaces the provider's mark-as-read call when given: (message id, account id).
    using ReadStateWriter = std::function<QCoro::Task<void>(QString messageID, QString accountID)>;

    struct SummaryCache
    {
        QString key;
        quint64 revision = 0;
        QList<MailMessage> messages;
    };

    static inline const QList<qint64> undoSendDelayOptions = {5, 10, 20, 30};

    // Opens the cache and loads the persisted state when `loadPersistedState` is true;
    // the work that touches files or secrets finishes in a task that starts at once and
    // ends with startupFinished() (after a pause once the cached lists are published, when
    // a window holds it). Never fails.
    MailStore(UserDefaults &defaults, bool loadPersistedState, ReadStateWriter readStateWriter = {},
              MailStoreServices services = {}, QObject *parent = nullptr);
    ~MailStore() override;
    MailStore(const MailStore &) = delete;
    MailStore &operator=(const MailStore &) = delete;

    // ---- Published state -------------------------------------------------------------

    const QList<MailAccount> & accounts() const { return m_accounts; }
    void setAccounts(const QList<MailAccount> & value)
    {
        m_accounts = value;
        emit accountsChanged();
    }
    const MessageLists & messagesByAccount() const { return m_messagesByAccount; }
    void setMessagesByAccount(const MessageLists & value)
    {
        m_messagesByAccount = value;
        emit messagesByAccountChanged();
        messageListDidChange();
    }
    const MessageLists & sentMessagesByAccount() const { return m_sentMessagesByAccount; }
    void setSentMessagesByAccount(const MessageLists & value)
    {
        m_sentMessagesByAccount = value;
        emit sentMessagesByAccountChanged();
        messageListDidChange();
    }
    const MessageLists & messagesByMailboxKey() const { return m_messagesByMailboxKey; }
    void setMessagesByMailboxKey(const MessageLists & value)
    {
        m_messagesByMailboxKey = value;
        emit messagesByMailboxKeyChanged();
        messageListDidChange();
    }
    const QSet<QString> & loadingUnreadAccountIDs() const { return m_loadingUnreadAccountIDs; }
    void setLoadingUnreadAccountIDs(const QSet<QString> & value)
    {
        m_loadingUnreadAccountIDs = value;
        emit loadingUnreadAccountIDsChanged();
    }
    const QHash<QString, QString> & unreadLoadErrors() const { return m_unreadLoadErrors; }
    void setUnreadLoadErrors(const QHash<QString, QString> & value)
    {
        m_unreadLoadErrors = value;
        emit unreadLoadErrorsChanged();
    }
    const QHash<QString, qint64> & sentCountsByAccount() const { return m_sentCountsByAccount; }
    void setSentCountsByAccount(const QHash<QString, qint64> & value)
    {
        m_sentCountsByAccount = value;
        emit sentCountsByAccountChanged();
    }
    const QList<MailDraft> & drafts() const { return m_drafts; }
    void setDrafts(const QList<MailDraft> & value)
    {
        m_drafts = value;
        emit draftsChanged();
    }
    const QMap<QString, QList<MailContact>> & contactsByAccount() const { return m_contactsByAccount; }
    void setContactsByAccount(const QMap<QString, QList<MailContact>> & value)
    {
        m_contactsByAccount = value;
        emit contactsByAccountChanged();
    }
    const QHash<QString, QList<GmailLabel>> & labelsByAccount() const { return m_labelsByAccount; }
    void setLabelsByAccount(const QHash<QString, QList<GmailLabel>> & value)
    {
        m_labelsByAccount = value;
        emit labelsByAccountChanged();
    }
    const QList<SnoozedMessageRecord> & snoozedMessages() const { return m_snoozedMessages; }
    void setSnoozedMessages(const QList<SnoozedMessageRecord> & value)
    {
        m_snoozedMessages = value;
        emit snoozedMessagesChanged();
        messageListDidChange();
    }
    const QList<ScheduledMessage> & scheduledMessages() const { return m_scheduledMessages; }
    void setScheduledMessages(const QList<ScheduledMessage> & value)
    {
        m_scheduledMessages = value;
        emit scheduledMessagesChanged();
    }
    const QList<PendingSend> & pendingSends() const { return m_pendingSends; }
    void setPendingSends(const QList<PendingSend> & value)
    {
        m_pendingSends = value;
        emit pendingSendsChanged();
    }
    const QList<MailTemplate> & templates() const { return m_templates; }
    void setTemplates(const QList<MailTemplate> & value)
    {
        m_templates = value;
        emit templatesChanged();
    }
    const QList<SmartFolder> & smartFolders() const { return m_smartFolders; }
    void setSmartFolders(const QList<SmartFolder> & value)
    {
        m_smartFolders = value;
        emit smartFoldersChanged();
    }
    const QList<MailFilterRule> & filterRules() const { return m_filterRules; }
    void setFilterRules(const QList<MailFilterRule> & value)
    {
        m_filterRules = value;
        emit filterRulesChanged();
    }
    const QList<FollowUpReminder> & followUpReminders() const { return m_followUpReminders; }
    void setFollowUpReminders(const QList<FollowUpReminder> & value)
    {
        m_followUpReminders = value;
        emit followUpRemindersChanged();
    }
    const std::optional<QString> & selectedAccountID() const { return m_selectedAccountID; }
    void setSelectedAccountID(const std::optional<QString> & value)
    {
        m_selectedAccountID = value;
        emit selectedAccountIDChanged();
    }
    const std::optional<SendingIdentity> & selectedSendingIdentity() const { return m_selectedSendingIdentity; }
    void setSelectedSendingIdentity(const std::optional<SendingIdentity> & value)
    {
        m_selectedSendingIdentity = value;
        emit selectedSendingIdentityChanged();
    }
    bool isUnifiedInboxSelected() const { return m_isUnifiedInboxSelected; }
    void setIsUnifiedInboxSelected(bool value)
    {
        m_isUnifiedInboxSelected = value;
        emit isUnifiedInboxSelectedChanged();
    }
    MailboxKind selectedMailbox() const { return m_selectedMailbox; }
    void setSelectedMailbox(MailboxKind value)
    {
        m_selectedMailbox = value;
        emit selectedMailboxChanged();
    }
    const std::optional<QString> & selectedUserLabelID() const { return m_selectedUserLabelID; }
    void setSelectedUserLabelID(const std::optional<QString> & value)
    {
        m_selectedUserLabelID = value;
        emit selectedUserLabelIDChanged();
    }
    const std::optional<QString> & selectedUserLabelName() const { return m_selectedUserLabelName; }
    void setSelectedUserLabelName(const std::optional<QString> & value)
    {
        m_selectedUserLabelName = value;
        emit selectedUserLabelNameChanged();
    }
    const std::optional<MessageKey> & selectedMessageID() const { return m_selectedMessageID; }
    void setSelectedMessageID(const std::optional<MessageKey> & value)
    {
        m_selectedMessageID = value;
        emit selectedMessageIDChanged();
    }
    const QSet<MessageKey> & selectedMessageIDs() const { return m_selectedMessageIDs; }
    void setSelectedMessageIDs(const QSet<MessageKey> & value)
    {
        m_selectedMessageIDs = value;
        emit selectedMessageIDsChanged();
    }
    const QList<MailMessage> & conversationMessages() const { return m_conversationMessages; }
    void setConversationMessages(const QList<MailMessage> & value)
    {
        m_conversationMessages = value;
        emit conversationMessagesChanged();
    }
    bool isLoadingConversation() const { return m_isLoadingConversation; }
    void setIsLoadingConversation(bool value)
    {
        m_isLoadingConversation = value;
        emit isLoadingConversationChanged();
    }
    const std::optional<QString> & selectedContactID() const { return m_selectedContactID; }
    void setSelectedContactID(const std::optional<QString> & value)
    {
        m_selectedContactID = value;
        emit selectedContactIDChanged();
    }
    const std::optional<ComposeMode> & composeMode() const { return m_composeMode; }
    void setComposeMode(const std::optional<ComposeMode> & value)
    {
        m_composeMode = value;
        emit composeModeChanged();
    }
    bool isLinkedInCompanionPresented() const { return m_isLinkedInCompanionPresented; }
    void setIsLinkedInCompanionPresented(bool value)
    {
        m_isLinkedInCompanionPresented = value;
        emit isLinkedInCompanionPresentedChanged();
    }
    bool isLoading() const { return m_isLoading; }
    void setIsLoading(bool value)
    {
        m_isLoading = value;
        emit isLoadingChanged();
    }
    bool isAddingAccount() const { return m_isAddingAccount; }
    void setIsAddingAccount(bool value)
    {
        m_isAddingAccount = value;
        emit isAddingAccountChanged();
    }
    const QSet<QString> & loadingMailboxKeys() const { return m_loadingMailboxKeys; }
    void setLoadingMailboxKeys(const QSet<QString> & value)
    {
        m_loadingMailboxKeys = value;
        emit loadingMailboxKeysChanged();
    }
    const QSet<QString> & loadingMoreMailboxKeys() const { return m_loadingMoreMailboxKeys; }
    void setLoadingMoreMailboxKeys(const QSet<QString> & value)
    {
        m_loadingMoreMailboxKeys = value;
        emit loadingMoreMailboxKeysChanged();
    }
    const QMap<QString, SignaturePreference> & signaturePreferences() const { return m_signaturePreferences; }
    void setSignaturePreferences(const QMap<QString, SignaturePreference> & value)
    {
        m_signaturePreferences = value;
        emit signaturePreferencesChanged();
    }
    const std::optional<QList<MailMessage>> & searchResults() const { return m_searchResults; }
    void setSearchResults(const std::optional<QList<MailMessage>> & value)
    {
        m_searchResults = value;
        emit searchResultsChanged();
        messageListDidChange();
    }
    const QString & activeSearchQuery() const { return m_activeSearchQuery; }
    void setActiveSearchQuery(const QString & value)
    {
        m_activeSearchQuery = value;
        emit activeSearchQueryChanged();
    }
    bool isSearching() const { return m_isSearching; }
    void setIsSearching(bool value)
    {
        m_isSearching = value;
        emit isSearchingChanged();
    }
    const QSet<QString> & openingAttachmentKeys() const { return m_openingAttachmentKeys; }
    void setOpeningAttachmentKeys(const QSet<QString> & value)
    {
        m_openingAttachmentKeys = value;
        emit openingAttachmentKeysChanged();
    }
    const std::optional<QString> & errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString> & value)
    {
        m_errorMessage = value;
        emit errorMessageChanged();
    }
    const std::optional<QString> & accountRequiringReauthenticationID() const { return m_accountRequiringReauthenticationID; }
    void setAccountRequiringReauthenticationID(const std::optional<QString> & value)
    {
        m_accountRequiringReauthenticationID = value;
        emit accountRequiringReauthenticationIDChanged();
    }
    // What the last IMAP connection test found missing on the server ("Pelmar found no
    // Archive folder …"), for the set-up sheet to say once the account is added; empty when
    // every role has its folder.
    const QString &imapSetupNotice() const { return m_imapSetupNotice; }
    void setImapSetupNotice(const QString &value) { m_imapSetupNotice = value; }
    const std::optional<QString> & imapAccountEditingID() const { return m_imapAccountEditingID; }
    void setImapAccountEditingID(const std::optional<QString> & value)
    {
        m_imapAccountEditingID = value;
        emit imapAccountEditingIDChanged();
    }
    bool aiKeyIsConfigured() const { return m_aiKeyIsConfigured; }
    void setAiKeyIsConfigured(bool value)
    {
        m_aiKeyIsConfigured = value;
        emit aiKeyIsConfiguredChanged();
    }
    OpenAIModel aiModel() const { return m_aiModel; }
    void setAiModel(OpenAIModel value);
    qint64 aiMonthlyRequestLimit() const { return m_aiMonthlyRequestLimit; }
    void setAiMonthlyRequestLimit(qint64 value);
    bool aiAutomaticTriage() const { return m_aiAutomaticTriage; }
    void setAiAutomaticTriage(bool value);
    const AIMonthlyUsage & aiUsage() const { return m_aiUsage; }
    void setAiUsage(const AIMonthlyUsage & value)
    {
        m_aiUsage = value;
        emit aiUsageChanged();
    }
    const QMap<QString, AIMessageInsights> & aiInsightsByConversation() const { return m_aiInsightsByConversation; }
    void setAiInsightsByConversation(const QMap<QString, AIMessageInsights> & value)
    {
        m_aiInsightsByConversation = value;
        emit aiInsightsByConversationChanged();
    }
    const QSet<QString> & aiProcessingConversationIDs() const { return m_aiProcessingConversationIDs; }
    void setAiProcessingConversationIDs(const QSet<QString> & value)
    {
        m_aiProcessingConversationIDs = value;
        emit aiProcessingConversationIDsChanged();
    }
    qint64 undoSendDelaySeconds() const { return m_undoSendDelaySeconds; }
    void setUndoSendDelaySeconds(qint64 value);

    // ---- Life cycle --------------------------------------------------------------------

    // True once the start-up task (cache, pending sends, OpenAI key, drafts, cached
    // lists) has ended; at once for a store without persisted state.
    bool isStartupFinished() const { return m_startupFinished; }
    // True once the start-up task has published the cached lists (its first step after
    // opening the cache); at once for a store without persisted state.
    bool hasLoadedCachedLists() const { return m_cachedListsLoaded; }
    // A window that paints the cached lists first holds the rest of the start-up task (the
    // pending sends, the Keychain read and the drafts) until it has painted them, then
    // releases it. Holding after the cached lists were published does nothing; releasing
    // twice, or without a hold, does nothing.
    void holdStartupAfterCachedLists();
    void releaseStartup();
    // The cache, absent when it could not be opened or persisted state is not loaded.
    MailCacheStore *mailCache() const { return m_mailCache.get(); }
    quint64 messageListRevision() const { return m_messageListRevision; }
    const std::optional<SummaryCache> &summaryCache() const { return m_summaryCache; }
    UserDefaults &defaults() const { return m_defaults; }
    // Where the store keeps its secrets; the sending identities' keys go there too.
    SecretStore &secrets() const { return m_secrets; }
    Clock &clock() const { return m_clock; }
    MailServiceRouter &gmail() { return *m_gmail; }
    InlineImageSourceCache &inlineImageSourceCache() { return m_inlineImageSourceCache; }
    const DraftPersistence &draftPersistence() const { return m_draftPersistence; }
    const PendingSendPersistence &pendingSendPersistence() const { return m_pendingSendPersistence; }

    // ---- Persisted settings and records (MailStoreSettings.cpp) -------------------------

    void saveAccounts();
    // A change of unread counters only: saved once within a second, however many read
    // marks come in it, and at the latest when the store goes.
    void saveAccountsSoon();
    void saveAIPreferences();
    // Writes "PendingSends.json" off the GUI thread; false, with the error shown, when
    // the write failed.
    QCoro::Task<bool> persistPendingSends();
    void saveSnoozedMessages();
    void savePowerUserData();
    void saveAIInsights();
    void cancelScheduledMessage(const ScheduledMessage &message);
    void cancelFollowUp(const FollowUpReminder &reminder);
    static QString currentMonthKey(Date date);
    void rolloverAIUsageIfNeeded();
    void recordAIUsage(const AIMonthlyUsage &request);

    // ---- Derived selection state (MailStoreSelection.cpp) -------------------------------

    QList<MailMessage> selectedMessages();
    // Changes whenever the rows selectedMessages() hands out are made again or changed in
    // place. Readers that remember rows by this, rather than by holding the list, leave
    // the store free to change a flag in place instead of copying every row.
    quint64 selectedMessagesGeneration() const { return m_summaryGeneration; }
    std::optional<MailMessage> selectedMessage();
    std::optional<MailAccount> selectedAccount() const;
    std::optional<MailAccount> account(const MailMessage &message) const;
    std::optional<MailContact> selectedContact() const;
    QList<MailContact> contacts(const QString &accountID) const;
    bool isSelectedAccountLoading() const;
    bool canLoadMoreSelectedMailbox() const;
    qint64 unifiedUnreadCount() const;
    QString inboxTitle() const;
    QString selectedMailboxDisplayName() const;
    QString selectedSourceKey(const QString &accountID) const;
    QString selectionKey() const;
    QList<MailMessage> messages(const QString &accountID, MailboxKind mailbox) const;
    QList<MailMessage> messagesSelectedForAction();
    static QList<MailMessage> deduplicatedMessages(const QList<MailMessage> &messages);

    // ---- Errors and re-authentication (MailStoreErrors.cpp) -----------------------------

    // True when the error was a refused sign-in or missing IMAP settings or password and
    // has been turned into the reconnect alert or the settings editor.
    bool handleAuthenticationError(const std::exception_ptr &error, const QString &accountID);
    // errorMessage = prefix + the error's sentence; cancellations are never shown.
    void reportOperationError(const std::exception_ptr &error, const QString &prefix);
    void requestAccountReauthentication(const QString &accountID);
    qsizetype diagnosticAccountIndex(const QString &accountID) const;

    // ---- Mailbox counts (MailStoreCounts.cpp) -------------------------------------------

    // Every 30 s until `stop` stops.
    QCoro::Task<void> runMailboxCountSync(StopToken stop = {});
    QCoro::Task<void> refreshAllMailboxCounts();
    QCoro::Task<void> refreshMailboxCounts(QString accountID);
    void scheduleCountRefresh(const QString &accountID);
    void syncInboxUnreadCount(const QString &accountID);

    // ---- Contact book (MailStoreContacts.cpp) -------------------------------------------

    QList<MailContact> contactSuggestions(const QString &query, const QString &accountID, qsizetype limit) const;
    bool addContact(const QString &name, const QString &email, const QString &accountID);
    void removeContact(const MailContact &contact);
    void learnContacts(const QList<MailMessage> &messages, const QString &accountID, MailboxKind mailbox);
    void mergeContacts(const QList<MailContact> &contacts, const QString &accountID);
    void saveContacts();
    static QString contactDisplayName(const MailContact &contact);

    // ---- Cached lists at start (MailStoreCachedLists.cpp) -------------------------------

    // The one place a mailbox kind's list is stored.
    void setMessages(const QList<MailMessage> &messages, const QString &accountID, MailboxKind mailbox);
    // The list alone, without the unread count and the contacts that follow a store;
    // false when it was the list already there.
    bool storeMessages(const QList<MailMessage> &messages, const QString &accountID, MailboxKind mailbox);
    QCoro::Task<void> loadCachedMailbox(QString accountID, MailboxKind mailbox);
    // With `headRows`, reads that many of each list's newest rows: what the first frame
    // shows. A list that had more is shown as read and stays to be read whole by the
    // call without it, which skips the lists read whole already.
    QCoro::Task<void> loadCachedMailboxes(std::optional<qint64> headRows = std::nullopt);
    void applyCachedMailbox(const CachedMailbox &cached, MailboxKind mailbox);
    void applyCachedMailboxHead(const CachedMailbox &cached, MailboxKind mailbox);

    // ---- AI features (MailStoreAI.cpp) ------------------------------------------------

    // Stores the key (trimmed by the key store); false, with the reason shown, on failure.
    QCoro::Task<bool> saveOpenAIKey(QString key);
    // Deletes the key, turns automatic triage off and forgets every insight; on failure
    // changes nothing and shows why. True only when the key is gone.
    QCoro::Task<bool> removeOpenAIKey();
    QCoro::Task<bool> testOpenAIConnection();
    QCoro::Task<std::optional<AIMessageInsights>> analyzeMessage(MailMessage message, bool includeConversation,
                                                                 bool reportsErrors);
    std::optional<AIMessageInsights> insights(const MailMessage &message) const;
    bool isAnalyzing(const MailMessage &message) const;
    QCoro::Task<std::optional<QString>> generateDraftReply(MailMessage message);
    QCoro::Task<std::optional<QString>> generateLinkedInDraft(QString recipient, QString objective, QString context,
                                                              QString tone);
    // The gate every request passes first; a refusal is shown in errorMessage.
    bool prepareAIRequest();
    // Counts one answered request at the current model's prices and saves.
    void recordAIUsage(const AITextResult &result);
    // The given client, or one of the store's own over its network and key store.
    OpenAIService &openAI();

    // ---- Automation (MailStoreAutomation.cpp) -------------------------------------------

    QCoro::Task<void> restoreDueSnoozedMessages(Date now);
    QCoro::Task<void> applyFilterRules(QList<MailMessage> messages, MailAccount account);
    void addFilterRule(const QString &name, const QString &query, const QString &labelName, bool archivesMatches);
    void setFilterRule(const MailFilterRule &rule, bool enabled);
    void deleteFilterRule(const MailFilterRule &rule);
    void addSmartFolder(const QString &name, const QString &query);
    void deleteTemplate(const MailTemplate &mailTemplate);


    // ---- Writing on the user's behalf: outbox, scheduled sends and follow-ups, drafts,
    // attachments and inline images, adding, reconnecting and removing accounts,
    // signatures, user labels, spam and restore, snooze, and the store fragments they
    // share (MailStoreOutbox.cpp, MailStoreScheduled.cpp, MailStoreDrafts.cpp,
    // MailStoreAttachments.cpp, MailStoreAccounts.cpp, MailStoreAccountRemoval.cpp,
    // MailStoreUserLabels.cpp, MailStoreSpam.cpp, MailStoreSnooze.cpp,
    // MailStoreFragments.cpp) -------------------------------------------------------------

    // Outbox. Queues the message for the selected account, held for the undo delay; true
    // once it is queued and written to "PendingSends.json".
    QCoro::Task<bool> send(OutgoingMessage message);
    // One pass every 0.25 s until `stop` stops or the store goes away.
    QCoro::Task<void> runPendingSendQueue(StopToken stop = {});
    QCoro::Task<void> deliverDuePendingSends(Date now);
    // Identify the send by its id; each writes the queue and puts it back when that fails.
    QCoro::Task<void> undoPendingSend(PendingSend pending);
    QCoro::Task<void> retryPendingSend(PendingSend pending);
    QCoro::Task<void> discardPendingSend(PendingSend pending);
    bool isDeliveringPendingSend(const QUuid &id) const { return m_deliveringPendingSendIDs.contains(id); }
    // The error a send gets when the file says the last process ended during its delivery.
    static QString interruptedDeliveryText();

    // Scheduled sends and follow-up reminders.
    bool schedule(const OutgoingMessage &message, Date sendAt);
    QCoro::Task<void> sendDueScheduledMessages(Date now);
    void remindAboutSelectedMessage(Date remindAt);
    void deliverDueFollowUpReminders(Date now);

    // Drafts.
    QList<MailDraft> drafts(const QString &accountID) const;
    QCoro::Task<bool> saveDraft(MailDraft draft);
    QCoro::Task<bool> deleteDraft(MailDraft draft);
    void openDraft(const MailDraft &draft);
    QCoro::Task<void> recoverAsDraft(MailMessage message);
    QCoro::Task<bool> persistDrafts();

    // Attachments and inline images. The desktop hooks default to the system's file
    // opener, no save panel (saving does nothing) and no confirmation (a program, script
    // or launcher file is not opened).
    using AttachmentOpener = std::function<bool(const QString &filePath)>;
    using SaveLocationChooser = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)>;
    using OpenConfirmation = std::function<QCoro::Task<bool>(QString fileName)>;
    void setAttachmentOpener(AttachmentOpener opener) { m_attachmentOpener = std::move(opener); }
    void setSaveLocationChooser(SaveLocationChooser chooser) { m_saveLocationChooser = std::move(chooser); }
    void setOpenConfirmation(OpenConfirmation confirmation) { m_openConfirmation = std::move(confirmation); }
    QCoro::Task<void> openAttachment(IncomingAttachment attachment, MailMessage message);
    QCoro::Task<void> saveAttachmentAs(IncomingAttachment attachment, MailMessage message);
    QCoro::Task<QHash<QString, QString>> inlineImageSources(MailMessage message, StopToken stop = {});
    // Where an opened attachment is written: the private attachments folder, a folder
    // named by a digest of the message id, the file name reduced to a safe base name.
    QString attachmentFilePath(const IncomingAttachment &attachment, const MailMessage &message) const;
    static QString safeAttachmentFileName(const QString &fileName);
    // Everything but a short list of document types is opened only after the user agrees:
    // the name must claim one of them and, once written, the file at `writtenPath` must
    // hold that type (or a plainer one it is made of), as a desktop that opens by content
    // sees it, and a text file no page, script or launcher anywhere in it. Reads the file:
    // call it off the GUI thread.
    static bool needsOpenConfirmation(const QString &fileName, const QString &writtenPath = QString());

    // Adding, reconnecting and removing accounts; renaming; signatures.
    QCoro::Task<void> addGoogleAccount();
    QCoro::Task<void> addMicrosoft365Account();
    // A stop before the account is added ends the attempt quietly: nothing is stored.
    QCoro::Task<bool> saveIMAPAccount(IMAPAccountConfiguration configuration, IMAPAccountCredentials credentials,
                                      MailProvider provider, std::optional<QString> existingAccountID,
                                      StopToken stop = {});
    QCoro::Task<void> reconnectAccount(QString accountID);
    // Every change is made at once; the task ends once the secrets are deleted and the
    // files written.
    QCoro::Task<void> removeSelectedAccount();
    bool renameAccount(const QString &accountID, const QString &displayName);
    SignaturePreference signaturePreference(const QString &key) const;
    // False, with nothing changed, when the signatures could not be written.
    bool setSignaturePreference(const SignaturePreference &preference, const QString &key);

    // User labels on messages.
    QStringList availableUserLabelNames();
    QStringList selectedAppliedUserLabelNames();
    QStringList availableMoveLabelNames();
    QList<GmailLabel> userLabels(const QString &accountID) const;
    QCoro::Task<bool> createUserLabel(QString name);
    QCoro::Task<bool> renameUserLabel(GmailLabel label, QString name);
    QCoro::Task<bool> deleteUserLabel(GmailLabel label);
    QCoro::Task<void> performLabelAction(QString name, bool movesFromInbox);
    QCoro::Task<void> removeLabel(QString name);
    void updateLabelState(const QString &labelID, const QString &messageID, const QString &accountID);
    void removeLabelState(const QString &labelID, const QString &messageID, const QString &accountID);
    void removeLabelMessageLocally(const MailMessage &message, const QString &accountID, const QString &labelID);

    // Spam, restore and permanent deletion. The undo step goes on `undoStack` when given.
    QCoro::Task<void> reportSelectedAsSpam(QUndoStack *undoStack);
    QCoro::Task<void> restoreSelectedFromTrash();
    QCoro::Task<void> restoreSelectedFromSpam();
    QCoro::Task<void> permanentlyDeleteSelected();
    void restoreLocally(const MailMessage &message, const QString &accountID, MailboxKind mailbox,
                        qsizetype originalIndex);

    // Snooze.
    QCoro::Task<void> snoozeSelected(Date until);

    // Store fragments: the Sent refresh after a delivery.
    void refreshSentMailboxAfterDelivery(const QString &accountID);
    // The provider's half of a remote-first action on one message, skipped for a demo
    // account. A refusal runs `rollback` (when given), then shows the error, and yields
    // false. The caller re-checks that the store still exists once it has awaited it.
    QCoro::Task<bool> providerStep(const MailAccount &account, std::function<QCoro::Task<void>()> request,
                                   std::function<void()> rollback = {});
    // The same for a restore, which answers with the message's identifier once it is back:
    // the message as it is now known (under that identifier), or nothing when refused.
    QCoro::Task<std::optional<MailMessage>> restoreStep(const MailAccount &account, MailMessage message,
                                                        std::function<QCoro::Task<QString>()> request);
    // The message under the identifier a restore answered with.
    static MailMessage restoredAs(MailMessage message, const QString &identifier);
    // After an undo put a message back: select it and focus it as a click on its row does,
    // so that the reader shows that message, not the one shown when it left.
    void focusRestoredMessage(const MessageKey &message);

    // ---- Reading: refresh, paging, loops, unread inbox, labels, focus, search, local
    // removal, conversations, trash and archive, read and star (MailStoreRefresh.cpp,
    // MailStorePaging.cpp, MailStoreLoops.cpp, MailStoreUnread.cpp, MailStoreLabels.cpp,
    // MailStoreFocus.cpp, MailStoreSearch.cpp, MailStoreRemoval.cpp,
    // MailStoreConversations.cpp, MailStoreTrash.cpp, MailStoreFlags.cpp) ---------------

    struct TrashUndoEntry
    {
        MailMessage message;
        MailAccount account;
        qsizetype originalIndex = 0;
        std::optional<QString> labelID;
        std::optional<QString> labelName;
    };
    struct ArchiveUndoEntry
    {
        MailMessage message;
        MailAccount account;
        qsizetype originalIndex = 0;
    };

    // The first account with this id.
    std::optional<MailAccount> accountWithID(const QString &accountID) const;

    // First pages (MailStoreRefresh.cpp).
    QCoro::Task<void> refreshMailbox(QString accountID, MailboxKind mailbox, bool reportsErrors);
    QCoro::Task<void> ensureMailboxLoaded(QString accountID, MailboxKind mailbox);
    const QHash<QString, Date> &mailboxRefreshDates() const { return m_mailboxRefreshDates; }
    const QSet<QString> &loadedInboxAccountIDs() const { return m_loadedInboxAccountIDs; }
    const QSet<QString> &pendingReadMessageKeys() const { return m_pendingReadMessageKeys; }

    // Older pages (MailStorePaging.cpp).
    QCoro::Task<void> loadMoreSelectedMailbox();
    bool isLoadingMore() const;

    // Loops (MailStoreLoops.cpp). The background loop runs until `stop` stops or the store
    // ends; only one runs per store at a time, whatever the number of windows.
    QCoro::Task<void> runBackgroundSync(double intervalSeconds, StopToken stop = {});
    QCoro::Task<void> preloadAccounts();
    QCoro::Task<void> refreshSelectedAccount();
    bool hasStartedPreloading() const { return m_hasStartedPreloading; }

    // Unread inbox (MailStoreUnread.cpp). `stop` cancels every account's load.
    QCoro::Task<void> refreshUnreadInbox(StopToken stop = {});
    QList<QString> unreadAccountIDs() const;
    bool isLoadingUnread() const;
    std::optional<QString> unreadLoadError() const;

    // Labels (MailStoreLabels.cpp).
    QCoro::Task<void> refreshLabels(QString accountID, bool includeCounts);
    void selectUserLabel(const GmailLabel &label);
    QCoro::Task<void> loadCachedLabel(QString accountID, QString labelID);
    QCoro::Task<void> refreshUserLabel(QString accountID, QString labelID, bool reportsErrors);

    // Selection and focus (MailStoreFocus.cpp). Each returns at once; loads run in tasks.
    void selectAccount(const std::optional<QString> &accountID);
    void selectUnifiedInbox();
    void selectMailbox(MailboxKind mailbox);
    void selectSendingIdentity(const SendingIdentity &identity);
    void updateMessageSelection(const QSet<MessageKey> &messages);
    void focusMessage(const std::optional<MessageKey> &message);
    void previewMessage(const std::optional<MessageKey> &message);

    // Search (MailStoreSearch.cpp).
    QCoro::Task<void> searchSelectedMailbox(QString text);
    void clearSearch();
    const std::optional<QUuid> &searchRequestID() const { return m_searchRequestID; }

    // Local removal (MailStoreRemoval.cpp).
    void removeLocally(const MailMessage &message, const QString &accountID, MailboxKind mailbox);

    // Conversations (MailStoreConversations.cpp).
    void beginLoadingConversation(const std::optional<MailMessage> &message);
    // The message with its body: the copy at hand when it has one, else the reader's copy,
    // else the provider's (as the reader fetches it). The copy at hand when none can be had.
    QCoro::Task<MailMessage> messageWithBody(MailMessage message);
    // The messages with the bodies a list read left out, from the cache; without a cache,
    // or for a message it no longer holds, as they were.
    QCoro::Task<QList<MailMessage>> withCachedBodies(QList<MailMessage> messages);
    QList<MailMessage> allCachedMessages(const QString &accountID) const;
    // A fetched conversation's messages as they were published, bodies included; an
    // empty list without an entry.
    QList<MailMessage> cachedConversationMessages(const QString &key) const;
    // Compresses the bodies of the entry under `key` on a pooled thread; the entry takes
    // them when they come back, unless it was replaced meanwhile.
    void packConversationBodies(const QString &key);
    static QCoro::Task<void> packingConversationBodies(QPointer<MailStore> store, QString key,
                                                       QList<MailMessage> source);
    void adoptPackedBodies(const QString &key, const QList<MailMessage> &source,
                           const QList<std::optional<QByteArray>> &packed);
    // Each copy allCachedMessages would list, in its order, until `visit` returns true
    // (then true); no list is copied.
    bool visitCachedMessages(const QString &accountID, const std::function<bool(const MailMessage &)> &visit) const;
    std::optional<MailMessage> firstCachedCopy(const QString &accountID, const QString &messageID) const;
    const QHash<QString, std::pair<QList<MailMessage>, Date>> &fullConversationCache() const
    {
        return m_fullConversationCache;
    }

    // Trash and archive (MailStoreTrash.cpp): one undo step on `undoStack` per action,
    // undone once and never redone.
    QCoro::Task<void> deleteSelectedMessage(QUndoStack *undoStack);
    QCoro::Task<void> archiveSelectedMessage(QUndoStack *undoStack);

    // Read, unread and star (MailStoreFlags.cpp).
    QCoro::Task<void> markSelectedAsUnread();
    QCoro::Task<void> markAsRead(MailMessage message, StopToken stop = {});
    QCoro::Task<void> markAsUnread(MailMessage message);
    QCoro::Task<void> toggleStar(std::optional<MailMessage> message);
    bool updateUnreadState(bool isUnread, const QString &messageID, const QString &accountID);
    // The same for several messages of one account at once, each list patched and
    // published once; the ids whose flag changed.
    QSet<QString> updateUnreadStates(bool isUnread, const QList<QString> &messageIDs, const QString &accountID);
    void updateStarredState(bool isStarred, const QString &messageID, const QString &accountID);
    QList<QString> optimisticallyMarkConversationAsRead(const MailMessage &message);

private:
    using MessageRequest = std::function<QCoro::Task<void>(const MailMessage &message, const QString &accountID)>;
    using MessageStep = std::function<void(const MailMessage &message, const QString &accountID)>;
    // While `mailbox` is shown: each selected message through the provider, then out of
    // `mailbox`, `beforeRemoval` (when given) running just before it leaves; the inbox is
    // refreshed at the end when `refreshesInbox`.
    QCoro::Task<void> removeSelectionRemoteFirst(MailboxKind mailbox, MessageRequest request, bool refreshesInbox,
                                                 MessageStep beforeRemoval = {});
    void insertLoadingMailboxKey(const QString &key);
    void removeLoadingMailboxKey(const QString &key);
    // The account when a first-page load of its list under `key` may start (a real account,
    // no load of that list running), the key then marked loading.
    std::optional<MailAccount> beginFirstPageLoad(const QString &accountID, const QString &key);
    // The provider's first page for a load under `key`; nothing when the fetch failed (the
    // error shown when `reportsErrors`, unless it became the reconnect alert) or the store
    // or the account went away, the key then released.
    QCoro::Task<std::optional<MailPage>> fetchFirstPage(QString accountID, QString key, bool reportsErrors,
                                                        std::function<QCoro::Task<MailPage>()> fetch);
    // After an await in a load under `key`: true while the store and the account are still
    // there; otherwise the key is released (when the store is) and the load must end.
    static bool loadStillWanted(const QPointer<MailStore> &store, const QString &accountID, const QString &key);
    // The provider's token for the list's next page, or none after the last page.
    void rememberNextPageToken(const QString &key, const std::optional<QString> &token);
    // After a fresh first page of `key` replaced the recent part of `held`: the page's token
    // becomes the paging state, unless older pages held before still follow on from the
    // page, whose own paging state then stays.
    void rememberFirstPageToken(const QString &key, const MailPage &page, const RecentPageReconciler &recent,
                                const QList<MailMessage> &held);
    QCoro::Task<void> runDueJobs();
    QCoro::Task<void> loadUnreadInbox(QString accountID, StopToken stop);
    void focusFirstRow();
    QCoro::Task<void> confirmReads(QList<QString> messageIDs, MailAccount account);
    QCoro::Task<void> loadConversation(MailMessage message, QUuid requestID, StopToken stop);
    // The open conversation's copies still without their bodies get them from the cache.
    QCoro::Task<void> completeConversationBodies(QList<MailMessage> deferred);
    // Snooze's provider step: the message read whole from the cache into `completed`, then
    // archived.
    QCoro::Task<void> archiveForSnooze(MailMessage message, QString accountID,
                                       std::shared_ptr<QHash<QString, MailMessage>> completed);
    static QCoro::Task<void> debouncedConversationLoad(QPointer<MailStore> store, MailMessage message,
                                                       QUuid requestID, StopToken stop);
    QCoro::Task<void> restoreTrashedMessage(MailMessage message, QString accountID, MailboxKind mailbox,
                                            qsizetype originalIndex, std::optional<QString> labelID,
                                            std::optional<QString> labelName);
    QCoro::Task<void> undoTrash(QList<TrashUndoEntry> entries, MailboxKind mailbox);
    QCoro::Task<void> undoArchive(QList<ArchiveUndoEntry> entries);
    // Applies `patch` to every in-memory list that can hold the account's copy of a message
    // (inbox, Sent, mailbox and label lists, search results, the open conversation) and
    // stores each list it changed.
    void patchMessageCopies(const QString &accountID, const std::function<bool(QList<MailMessage> &list)> &patch);
    // The message's first cached copy goes to the cache later, on the cache's thread.
    void writeToCacheLater(const QString &messageID, const QString &accountID);

    bool m_backgroundSyncRunning = false;

public:

    // Stores of the store's services, for the Parts that add and remove accounts.
    KeychainTokenStore &keychain() { return m_keychain; }
    IMAPAccountConfigurationStore &imapConfigurations() { return m_imapConfigurations; }
    IMAPCredentialStore &imapCredentials() { return m_imapCredentials; }
    OpenAIKeyStore &openAIKeyStore() { return m_openAIKeyStore; }
    PreferenceSyncStore &preferenceSync() { return m_preferenceSync; }
    NewMailNotifier &notifier() { return *m_notifier; }

signals:
    void accountsChanged();
    void messagesByAccountChanged();
    void sentMessagesByAccountChanged();
    void messagesByMailboxKeyChanged();
    void loadingUnreadAccountIDsChanged();
    void unreadLoadErrorsChanged();
    void sentCountsByAccountChanged();
    void draftsChanged();
    void contactsByAccountChanged();
    void labelsByAccountChanged();
    void snoozedMessagesChanged();
    void scheduledMessagesChanged();
    void pendingSendsChanged();
    void templatesChanged();
    void smartFoldersChanged();
    void filterRulesChanged();
    void followUpRemindersChanged();
    void selectedAccountIDChanged();
    void selectedSendingIdentityChanged();
    void isUnifiedInboxSelectedChanged();
    void selectedMailboxChanged();
    void selectedUserLabelIDChanged();
    void selectedUserLabelNameChanged();
    void selectedMessageIDChanged();
    void selectedMessageIDsChanged();
    void conversationMessagesChanged();
    void isLoadingConversationChanged();
    void selectedContactIDChanged();
    void composeModeChanged();
    void isLinkedInCompanionPresentedChanged();
    void isLoadingChanged();
    void isAddingAccountChanged();
    void loadingMailboxKeysChanged();
    void loadingMoreMailboxKeysChanged();
    void signaturePreferencesChanged();
    void searchResultsChanged();
    void activeSearchQueryChanged();
    void isSearchingChanged();
    void openingAttachmentKeysChanged();
    void errorMessageChanged();
    void accountRequiringReauthenticationIDChanged();
    void imapAccountEditingIDChanged();
    void aiKeyIsConfiguredChanged();
    void aiModelChanged();
    void aiMonthlyRequestLimitChanged();
    void aiAutomaticTriageChanged();
    void aiUsageChanged();
    void aiInsightsByConversationChanged();
    void aiProcessingConversationIDsChanged();
    void undoSendDelaySecondsChanged();
    // The start-up task has published the cached lists (hasLoadedCachedLists()).
    void cachedListsLoaded();
    // The start-up task has ended (isStartupFinished()).
    void startupFinished();

private:
    // Tests reach the unpublished fields through a peer of their own.
    friend struct MailStoreTestPeer;

    // After each change of one of the five observed lists.
    void messageListDidChange() { m_messageListRevision = m_messageListRevision + 1; }
    // Whether the memoised rows of the selection are those of the lists as they are.
    bool summaryIsCurrent() const;
    // Brings rows that were current before one message's unread flag changed in place up
    // to date without a new pass over every list; anything else is left to the next read.
    void followUnreadChangeInSummary(const QString &accountID, const QString &threadID);
    void initialiseServices();
    QCoro::Task<void> finishStartup();
    QCoro::Task<void> finishStartupAfterCachedLists();
    static QCoro::Task<void> debouncedCountRefresh(QPointer<MailStore> store, QString accountID, StopToken stop);
    static QCoro::Task<void> countRefreshChild(QPointer<MailStore> store, QString accountID);
    bool isCountedAccount(const QString &accountID) const;

    // Settings loaders, run once by the initialiser.
    void loadAccounts();
    void loadSignatures();
    void loadContacts();
    void loadSnoozedMessages();
    void loadPowerUserData();
    void applyStoredUndoSendDelay();
    void loadAIPreferences();
    QCoro::Task<void> loadPendingSends();
    QCoro::Task<void> loadDrafts();

    // ---- What the services stand on: injected, or owned fallbacks ----------------------
    std::unique_ptr<SecretStore> m_ownedSecrets;
    std::unique_ptr<QNetworkAccessManager> m_ownedNetwork;
    std::unique_ptr<MailProviderService> m_ownedMicrosoft;
    std::unique_ptr<MailProviderService> m_ownedImap;
    std::unique_ptr<MailRelay> m_ownedRelay;
    std::unique_ptr<QObject> m_ownedDesktopNotifications;
    std::unique_ptr<NewMailNotifier> m_ownedNotifier;
    Clock &m_clock;
    SecretStore &m_secrets;
    QNetworkAccessManager &m_network;
    MailRelay &m_relay;
    NewMailNotifier *m_notifier = nullptr;
    AppFolder m_appFolder;
    // JSON files are read and written (with their fsync) here, off the GUI thread.
    SerialWorker m_fileWorker;
    // Stopped by the destructor, so no sleeping task resumes into a destroyed store.
    StopSource m_lifetime;
    bool m_startupFinished = false;
    bool m_cachedListsLoaded = false;
    bool m_startupHeld = false;
    // The newest rows of each cached list read before the first frame; the rest follow it.
    static constexpr qint64 cachedListHeadRows = 100;
    // Set while a batch of lists is applied: contact books are written once at its end.
    bool m_contactSavesDeferred = false;
    bool m_contactSaveDue = false;
    QTimer *m_accountsSaveTimer = nullptr;
    std::unique_ptr<MailCacheStore> m_failedMailCache;

    // ---- Stored state, in declaration order ------------------------------------------
    QList<MailAccount> m_accounts;
    MessageLists m_messagesByAccount;
    MessageLists m_sentMessagesByAccount;
    MessageLists m_messagesByMailboxKey;
    QSet<QString> m_refreshingCountAccounts;
    QSet<QString> m_pendingCountAccounts;
    QHash<QString, std::shared_ptr<StopSource>> m_countRefreshTasks;
    QSet<QString> m_loadingUnreadAccountIDs;
    QHash<QString, QString> m_unreadLoadErrors;
    QHash<QString, qint64> m_sentCountsByAccount;
    QList<MailDraft> m_drafts;
    QMap<QString, QList<MailContact>> m_contactsByAccount;
    QHash<QString, QList<GmailLabel>> m_labelsByAccount;
    // Bumped by each label created, renamed or deleted here, so a list fetched before the
    // edit does not put back what the edit changed.
    QHash<QString, quint64> m_labelEditsByAccount;
    QList<SnoozedMessageRecord> m_snoozedMessages;
    QList<ScheduledMessage> m_scheduledMessages;
    QList<PendingSend> m_pendingSends;
    QList<MailTemplate> m_templates;
    QList<SmartFolder> m_smartFolders;
    QList<MailFilterRule> m_filterRules;
    QList<FollowUpReminder> m_followUpReminders;
    std::optional<QString> m_selectedAccountID;
    std::optional<SendingIdentity> m_selectedSendingIdentity;
    bool m_isUnifiedInboxSelected = false;
    MailboxKind m_selectedMailbox = MailboxKind::inbox;
    std::optional<QString> m_selectedUserLabelID;
    std::optional<QString> m_selectedUserLabelName;
    std::optional<MessageKey> m_selectedMessageID;
    QSet<MessageKey> m_selectedMessageIDs;
    QList<MailMessage> m_conversationMessages;
    bool m_isLoadingConversation = false;
    std::optional<QString> m_selectedContactID;
    std::optional<ComposeMode> m_composeMode;
    bool m_isLinkedInCompanionPresented = false;
    bool m_isLoading = false;
    bool m_isAddingAccount = false;
    QSet<QString> m_loadingMailboxKeys;
    QSet<QString> m_loadingMoreMailboxKeys;
    QMap<QString, SignaturePreference> m_signaturePreferences;
    std::optional<QList<MailMessage>> m_searchResults;
    QString m_activeSearchQuery;
    bool m_isSearching = false;
    QSet<QString> m_openingAttachmentKeys;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_accountRequiringReauthenticationID;
    std::optional<QString> m_imapAccountEditingID;
    QString m_imapSetupNotice;
    bool m_aiKeyIsConfigured = false;
    OpenAIModel m_aiModel = OpenAIModel::luna;
    qint64 m_aiMonthlyRequestLimit = 500;
    bool m_aiAutomaticTriage = false;
    AIMonthlyUsage m_aiUsage;
    QMap<QString, AIMessageInsights> m_aiInsightsByConversation;
    QSet<QString> m_aiProcessingConversationIDs;
    qint64 m_undoSendDelaySeconds = 10;
    UserDefaults &m_defaults;
    KeychainTokenStore m_keychain;
    GoogleOAuthService m_googleOAuth;
    MicrosoftOAuthService m_microsoftOAuth;
    // The Gmail provider is reachable only through m_gmail; it is held here because the
    // router keeps a reference to it.
    std::unique_ptr<GmailService> m_gmailService;
    MailProviderService &m_microsoft;
    IMAPAccountConfigurationStore m_imapConfigurations;
    IMAPCredentialStore m_imapCredentials;
    MailProviderService &m_imap;
    std::unique_ptr<MailServiceRouter> m_gmail;
    OpenAIKeyStore m_openAIKeyStore;
    OpenAIService *m_openAI = nullptr;
    // Created on first use when none was given; shared_ptr so this header needs no full type.
    std::shared_ptr<OpenAIService> m_ownedOpenAI;
    PreferenceSyncStore m_preferenceSync;
    std::unique_ptr<MailCacheStore> m_mailCache;
    ReadStateWriter m_readStateWriter;
    DraftPersistence m_draftPersistence;
    PendingSendPersistence m_pendingSendPersistence;
    const QString m_accountsKey = QStringLiteral("mailAccounts.v1");
    const QString m_signaturesKey = QStringLiteral("mailSignatures.v1");
    const QString m_contactsKey = QStringLiteral("mailContacts.v1");
    const QString m_snoozedKey = QStringLiteral("snoozedMessages.v1");
    const QString m_scheduledKey = QStringLiteral("scheduledMessages.v1");
    const QString m_undoSendDelayKey = QStringLiteral("undoSendDelaySeconds.v1");
    const QString m_templatesKey = QStringLiteral("mailTemplates.v1");
    const QString m_smartFoldersKey = QStringLiteral("smartFolders.v1");
    const QString m_filterRulesKey = QStringLiteral("mailFilterRules.v1");
    const QString m_followUpsKey = QStringLiteral("followUpReminders.v1");
    const QString m_aiPreferencesKey = QStringLiteral("aiPreferences.v1");
    const QString m_aiUsageKey = QStringLiteral("aiMonthlyUsage.v1");
    const QString m_aiInsightsKey = QStringLiteral("aiMessageInsights.v1");
    bool m_hasStartedPreloading = false;
    QSet<QString> m_loadedInboxAccountIDs;
    std::optional<QUuid> m_searchRequestID;
    std::optional<QUuid> m_conversationRequestID;
    std::shared_ptr<StopSource> m_conversationTask;
    QHash<QString, std::pair<QList<MailMessage>, Date>> m_fullConversationCache;
    // The bodies of m_fullConversationCache's messages, compressed, by conversation key
    // and message id: a packed message's entry copy holds no body. Thirty newsletters
    // kept as text would hold tens of megabytes for conversations the user has left.
    QHash<QString, QHash<QString, QByteArray>> m_packedConversationBodies;
    QHash<QString, Date> m_mailboxRefreshDates;
    InlineImageSourceCache m_inlineImageSourceCache;
    QHash<QString, bool> m_mailboxHasMore;
    QHash<QString, QString> m_mailboxPageTokens;
    QSet<QString> m_loadedRemoteMailboxKeys;
    // The newest rows shown for the first frame, by mailbox key, until the whole list is read.
    QHash<QString, QList<MailMessage>> m_cachedListHeads;
    QSet<QUuid> m_deliveringPendingSendIDs;
    QSet<QString> m_accountsBeingReauthenticated;
    QHash<QString, Date> m_recentlyReauthenticatedAt;
    QSet<QString> m_pendingReadMessageKeys;
    quint64 m_messageListRevision = 0;
    std::optional<SummaryCache> m_summaryCache;
    quint64 m_summaryGeneration = 0;

    // ---- Writing on the user's behalf ----
    // Google or Microsoft 365 through the browser sign-in.
    QCoro::Task<void> addSignedInAccount(MailProvider provider);
    // The browser sign-in (Google, else Microsoft), then the address the provider reports
    // for the token under `temporaryID`, with the token to keep. The caller re-checks the
    // store once it has awaited it.
    QCoro::Task<std::pair<QString, OAuthToken>> signInAndFetchProfile(MailProvider provider,
                                                                      std::optional<QString> loginHint,
                                                                      QString temporaryID);
    QCoro::Task<void> reloadAfterReauthentication(QString accountID);
    QCoro::Task<bool> deliverScheduledMessage(ScheduledMessage scheduled, MailAccount account);
    void afterDelivery(const MailAccount &account);
    QCoro::Task<std::optional<QString>> removeAccountSecrets(MailAccount account);
    // Delivered sends whose removal from the file may not have been written yet.
    bool isMarkedDelivered(const QUuid &id) const;
    void markDelivered(const QUuid &id, bool delivered);
    // Sends the last process was delivering when it ended become failed sends the user
    // may retry; none goes out again by itself.
    void markInterruptedDeliveries(QList<PendingSend> &sends) const;
    QSet<QUuid> m_deliveringScheduledIDs;
    AttachmentOpener m_attachmentOpener;
    SaveLocationChooser m_saveLocationChooser;
    OpenConfirmation m_openConfirmation;
    std::function<QCoro::Task<OAuthToken>(std::optional<QString>)> m_googleSignIn;
    std::function<QCoro::Task<OAuthToken>(std::optional<QString>)> m_microsoftSignIn;
};

} // namespace pelmar
