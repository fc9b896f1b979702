// An account's labels, and a user label opened like a mailbox: its selection, its list
// filled from the cache and then from the provider's first page.
#include "stores/MailStore.h"

namespace pelmar {

namespace {

constexpr int labelPageSize = 50;

// Names a label's list within one account's cache. The prefix keeps it apart from a key that is
// the bare identifier.
QString labelCacheKey(const QString &labelID) { return QStringLiteral("label:") + labelID; }

// The in-memory key also carries the account, as those lists share one map: account "a1" and label
// "L7" give "a1|label:L7".
QString labelMailboxKey(const QString &accountID, const QString &labelID)
{
    return accountID + QLatin1Char('|') + labelCacheKey(labelID);
}

} // namespace

QCoro::Task<void> MailStore::refreshLabels(QString accountID, bool includeCounts)
{
    const std::optional<MailAccount> found = accountWithID(accountID);
    if (!found || found->isDemo)
        co_return;
    QPointer<MailStore> self(this);
    // Remembers how many label edits the account had before the request. If the count was 3 and is
    // 4 when the answer arrives, the answer may predate the edit and is dropped.
    const quint64 edits = m_labelEditsByAccount.value(accountID);
    QList<GmailLabel> labels;
    try {
        auto fetching = m_gmail->labels(accountID, includeCounts, m_lifetime.token());
        labels = co_await fetching;
    } catch (...) {
        // A failed fetch is silent and leaves the labels already held in place.
        co_return;
    }
    if (!self || !accountWithID(accountID) || m_labelEditsByAccount.value(accountID) != edits)
        co_return;
    // Copied only after the wait, so lists stored for other accounts in the meantime are kept.
    QHash<QString, QList<GmailLabel>> all = m_labelsByAccount;
    all.insert(accountID, labels);
    setLabelsByAccount(all);
}

void MailStore::selectUserLabel(const GmailLabel &label)
{
    // Step 1, for any label.
    setSelectedSendingIdentity(std::nullopt);
    clearSearch();
    // Steps 2 and 3.
    if (!label.isUserLabel() || !m_selectedAccountID)
        return;
    const QString accountID = *m_selectedAccountID;
    // Step 4.
    setIsUnifiedInboxSelected(false);
    // A label is shown as all mail plus a label identifier; focusMessage checks that identifier
    // before it treats the mailbox as local.
    setSelectedMailbox(MailboxKind::allMail);
    setSelectedUserLabelID(label.id);
    setSelectedUserLabelName(label.name);
    // Step 5.
    focusFirstRow();
    setSelectedContactID(std::nullopt);
    beginLoadingConversation(selectedMessage());

    // Step 6.
    const auto opening = [](QPointer<MailStore> store, QString accountID, QString labelID) -> QCoro::Task<void> {
        // The lambda captures nothing and takes its values as parameters, which live in the
        // coroutine's own frame after the lambda itself is gone.
        if (!store)
            co_return;
        auto filling = store->loadCachedLabel(accountID, labelID);
        co_await filling;
        if (!store)
            co_return;
        // The cached first row is focused only if this label is still open and nothing has focus,
        // so a user who has moved on or picked a message is not disturbed.
        if (store->m_selectedUserLabelID == labelID && !store->m_selectedMessageID) {
            store->focusFirstRow();
            store->beginLoadingConversation(store->selectedMessage());
        }
        auto refreshing = store->refreshUserLabel(accountID, labelID, true);
        co_await refreshing;
    };
    startTask(opening(QPointer<MailStore>(this), accountID, label.id));
}

// Fills a label's list from the cache at most once per key. refreshUserLabel marks the same key as
// loaded, so each wait is followed by a new look at it before anything is stored.
QCoro::Task<void> MailStore::loadCachedLabel(QString accountID, QString labelID)
{
    const QString cacheKey = labelCacheKey(labelID);
    const QString key = labelMailboxKey(accountID, labelID);
    if (m_loadedRemoteMailboxKeys.contains(key))
        co_return;
    MailCacheStore *cache = m_mailCache.get();
    if (!cache) {
        // Without a cache there is nothing to read, but the key still counts as loaded.
        m_loadedRemoteMailboxKeys.insert(key);
        co_return;
    }
    QPointer<MailStore> self(this);

    // Step 4. A provider refresh that landed meanwhile is newer than the cached copy.
    QList<MailMessage> cached;
    try {
        auto reading = cache->loadMessages(accountID, cacheKey, MailCacheStore::rowLimit, MailCacheStore::Reading::listFields);
        cached = co_await reading;
    } catch (...) {
        // An unreadable cache is treated like an empty one; the provider refresh that follows in
        // selectUserLabel fills the list.
        cached.clear();
    }
    if (!self)
        co_return;
    if (!cached.isEmpty() && !m_loadedRemoteMailboxKeys.contains(key) && accountWithID(accountID)) {
        MessageLists lists = m_messagesByMailboxKey;
        lists.insert(key, cached);
        setMessagesByMailboxKey(lists);
    }

    // Step 5.
    std::optional<QString> token;
    try {
        auto asking = cache->nextPageToken(accountID, cacheKey);
        token = co_await asking;
    } catch (...) {
        token.reset();
    }
    if (!self)
        co_return;

    // Steps 6 and 7.
    bool hasState = false;
    // Separates "no saved state" from "could not ask". In both cases no page token is recorded.
    bool stateKnown = true;
    try {
        auto asking = cache->hasState(accountID, cacheKey);
        hasState = co_await asking;
    } catch (...) {
        stateKnown = false;
    }
    if (!self)
        co_return;
    if (stateKnown && hasState && !m_loadedRemoteMailboxKeys.contains(key))
        rememberNextPageToken(key, token);
    // Step 8.
    m_loadedRemoteMailboxKeys.insert(key);
}

// Fetches the label's first page, saves it, and publishes the result together with the older rows
// already held.
QCoro::Task<void> MailStore::refreshUserLabel(QString accountID, QString labelID, bool reportsErrors)
{
    // Steps 1 to 3.
    const QString cacheKey = labelCacheKey(labelID);
    const QString key = labelMailboxKey(accountID, labelID);
    const std::optional<MailAccount> found = beginFirstPageLoad(accountID, key);
    if (!found)
        co_return;
    QPointer<MailStore> self(this);

    // Steps 4 and 5.
    auto fetching = fetchFirstPage(accountID, key, reportsErrors, [this, &accountID, &labelID] {
        // Capturing the parameters by reference works because they live in this coroutine's frame,
        // which stays alive while the fetch is awaited.
        return m_gmail->labelPage(accountID, labelID, std::nullopt, labelPageSize, m_lifetime.token());
    });
    const std::optional<MailPage> fetched = co_await fetching;
    if (!fetched)
        co_return;
    const MailPage &page = *fetched;

    // Step 6. As for a mailbox: older pages loaded so far stay.
    const MailboxPageOrder order = pageOrder(found->provider);
    const RecentPageReconciler recent(page.messages, order);
    std::optional<QList<MailMessage>> readBack;
    if (MailCacheStore *cache = m_mailCache.get()) {
        try {
            // Saved before the read below, so that what comes back holds the new page along with
            // older cached rows. A failed save does not stop the refresh.
            auto saving = cache->savePage(page.messages, accountID, cacheKey, true, page.nextPageToken, order);
            co_await saving;
        } catch (...) {
        }
        try {
            auto reading = cache->loadMessages(accountID, cacheKey, MailCacheStore::rowLimit, MailCacheStore::Reading::listFields);
            readBack = co_await reading;
        } catch (...) {
            readBack.reset();
        }
        // Saving and reading both wait, so the store or the account may be gone by now, or the
        // load no longer wanted. Nothing is published in that case.
        if (!loadStillWanted(self, accountID, key))
            co_return;
    }

    // Steps 7 to 9.
    const QList<MailMessage> held = m_messagesByMailboxKey.value(key);
    // The cache's copy wins whenever it could be read, even if empty. Without a cache, or after a
    // failed read, the page is merged into the rows in memory.
    const QList<MailMessage> published = readBack ? *readBack : recent.merged(page.messages, held);
    MessageLists lists = m_messagesByMailboxKey;
    lists.insert(key, published);
    setMessagesByMailboxKey(lists);
    // Needs the rows held before publication, which is why they were copied out before the list
    // was replaced.
    rememberFirstPageToken(key, page, recent, held);
    m_loadedRemoteMailboxKeys.insert(key);
    learnContacts(published, accountID, MailboxKind::allMail);
    removeLoadingMailboxKey(key);
}

} // namespace pelmar
