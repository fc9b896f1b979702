// First pages of remote mailboxes: the single-flight refresh through the provider, its
// reconciliation with the cache, the new-mail steps of the inbox, and opening a mailbox.
#include "stores/MailStore.h"

#include "stores/NewMailNotifier.h"
#include "support/mailbox/PendingReadReconciliation.h"

namespace pelmar {

namespace {

constexpr int firstPageSize = 50;
// Notifications and automatic triage per inbox refresh.
constexpr qsizetype newMailLimit = 3;
constexpr double freshnessSeconds = 60.0;

// The messages as the provider now says they are: the removed left out, the others with
// their read and star state, except that one read here whose read mark is still on its way
// to the server stays read. `changed` receives those whose state differs.
QList<MailMessage> reconciled(const QList<MailMessage> &messages, const MailboxReconciliation &reconciliation,
                              const QString &accountID, const QSet<QString> &pendingReadKeys,
                              QList<MailMessage> *changed = nullptr)
{
    if (reconciliation.removedIDs.isEmpty() && reconciliation.flags.isEmpty())
        return messages;
    const QSet<QString> removed(reconciliation.removedIDs.cbegin(), reconciliation.removedIDs.cend());
    QList<MailMessage> result;
    result.reserve(messages.size());
    for (const MailMessage &message : messages) {
        if (removed.contains(message.id))
            continue;
        result.append(message);
        const auto flags = reconciliation.flags.constFind(message.id);
        if (flags == reconciliation.flags.cend())
            continue;
        const bool isUnread = flags->isUnread
                              && !pendingReadKeys.contains(UnreadStateReconciler::pendingReadKey(accountID, message.id));
        if (isUnread == message.isUnread && flags->isStarred == message.isStarred)
            continue;
        result.last().isUnread = isUnread;
        result.last().isStarred = flags->isStarred;
        if (changed)
            changed->append(result.last());
    }
    return result;
}

} // namespace

std::optional<MailAccount> MailStore::accountWithID(const QString &accountID) const
{
    for (const MailAccount &account : m_accounts) {
        if (account.id == accountID)
            return account;
    }
    return std::nullopt;
}

void MailStore::insertLoadingMailboxKey(const QString &key)
{
    QSet<QString> keys = m_loadingMailboxKeys;
    keys.insert(key);
    setLoadingMailboxKeys(keys);
}

void MailStore::removeLoadingMailboxKey(const QString &key)
{
    if (!m_loadingMailboxKeys.contains(key))
        return;
    QSet<QString> keys = m_loadingMailboxKeys;
    keys.remove(key);
    setLoadingMailboxKeys(keys);
}

std::optional<MailAccount> MailStore::beginFirstPageLoad(const QString &accountID, const QString &key)
{
    const std::optional<MailAccount> found = accountWithID(accountID);
    if (!found || found->isDemo)
        return std::nullopt;
    if (m_loadingMailboxKeys.contains(key))
        return std::nullopt;
    insertLoadingMailboxKey(key);
    return found;
}

bool MailStore::loadStillWanted(const QPointer<MailStore> &store, const QString &accountID, const QString &key)
{
    // An account removed meanwhile must not get its messages back into the lists or the cache.
    if (store && store->accountWithID(accountID))
        return true;
    if (store)
        store->removeLoadingMailboxKey(key);
    return false;
}

QCoro::Task<std::optional<MailPage>> MailStore::fetchFirstPage(QString accountID, QString key, bool reportsErrors,
                                                               std::function<QCoro::Task<MailPage>()> fetch)
{
    QPointer<MailStore> self(this);
    MailPage page;
    try {
        auto fetching = fetch();
        page = co_await fetching;
    } catch (...) {
        if (!self)
            co_return std::nullopt;
        const std::exception_ptr error = std::current_exception();
        if (reportsErrors && accountWithID(accountID) && !handleAuthenticationError(error, accountID))
            reportOperationError(error, QString());
        removeLoadingMailboxKey(key);
        co_return std::nullopt;
    }
    if (!loadStillWanted(self, accountID, key))
        co_return std::nullopt;
    co_return page;
}

QCoro::Task<void> MailStore::refreshMailbox(QString accountID, MailboxKind mailbox, bool reportsErrors)
{
    // Steps 1 to 4.
    if (isLocalOnly(mailbox))
        co_return;
    const QString key = mailboxKey(accountID, mailbox);
    const std::optional<MailAccount> found = beginFirstPageLoad(accountID, key);
    if (!found)
        co_return;

    QPointer<MailStore> self(this);
    const StopToken lifetime = m_lifetime.token();

    // Step 5, and step 16 when it fails.
    auto fetching = fetchFirstPage(accountID, key, reportsErrors, [this, &accountID, mailbox, &lifetime] {
        return m_gmail->mailboxPage(accountID, mailbox, std::nullopt, firstPageSize, lifetime);
    });
    const std::optional<MailPage> fetched = co_await fetching;
    if (!fetched)
        co_return;
    const MailPage &page = *fetched;

    // Every message held for the mailbox, not only the newest page: another client may
    // have removed or flagged any of them. Asked after the page, so that what it says is
    // the newer word on the page's messages too. A failure leaves them as they were.
    MailboxReconciliation reconciliation;
    if (const QList<MailMessage> listed = messages(accountID, mailbox); !listed.isEmpty()) {
        QList<QString> heldIDs;
        heldIDs.reserve(listed.size());
        for (const MailMessage &message : listed)
            heldIDs.append(message.id);
        try {
            auto reconciling = m_gmail->reconcileMailbox(accountID, mailbox, heldIDs, lifetime);
            reconciliation = co_await reconciling;
        } catch (...) {
            reconciliation = {};
        }
        if (!loadStillWanted(self, accountID, key))
            co_return;
    }

    // Steps 6 and 7, in one stretch before anything else can run.
    const QList<MailMessage> fresh = UnreadStateReconciler::applyingPendingReads(
        reconciled(page.messages, reconciliation, accountID, {}), accountID, m_pendingReadMessageKeys);
    QSet<QString> knownUnread;
    if (mailbox == MailboxKind::inbox) {
        for (const MailMessage &message : m_messagesByAccount.value(accountID)) {
            if (message.isUnread)
                knownUnread.insert(message.id);
        }
    }

    // Step 8. The page replaces only what it proves gone, in its provider's order: older
    // pages loaded so far stay.
    const RecentPageReconciler recent(fresh, pageOrder(found->provider));
    std::optional<QList<MailMessage>> readBack;
    if (MailCacheStore *cache = m_mailCache.get()) {
        QList<MailMessage> changed;
        reconciled(messages(accountID, mailbox), reconciliation, accountID, m_pendingReadMessageKeys, &changed);
        if (!reconciliation.removedIDs.isEmpty() || !changed.isEmpty()) {
            try {
                auto applying = cache->applyReconciliation(accountID, reconciliation.removedIDs, changed);
                co_await applying;
            } catch (...) {
            }
        }
        try {
            auto saving = cache->savePage(fresh, accountID, mailbox, true, page.nextPageToken,
                                          pageOrder(found->provider));
            co_await saving;
        } catch (...) {
        }
        try {
            auto reading = cache->loadMessages(accountID, mailbox, MailCacheStore::Reading::listFields);
            readBack = co_await reading;
        } catch (...) {
            readBack.reset();
        }
        if (!loadStillWanted(self, accountID, key))
            co_return;
    }

    // Steps 9 and 10, against the list as it is now: a page of older mail may have joined it
    // while the cache worked.
    const QList<MailMessage> held =
        reconciled(messages(accountID, mailbox), reconciliation, accountID, m_pendingReadMessageKeys);
    const QList<MailMessage> published = readBack ? *readBack : recent.merged(fresh, held);
    setMessages(published, accountID, mailbox);
    rememberFirstPageToken(key, page, recent, held);
    m_loadedRemoteMailboxKeys.insert(key);
    m_mailboxRefreshDates.insert(key, m_clock.now());

    // Step 11.
    if (mailbox == MailboxKind::inbox) {
        auto filtering = applyFilterRules(fresh, *found);
        co_await filtering;
        if (!loadStillWanted(self, accountID, key))
            co_return;
    }

    // Step 12. Only Google reports a Sent total; the length of a listed page is not one, so
    // other providers leave the count unwritten rather than show a wrong number.
    if (found->provider == MailProvider::google) {
        auto counting = refreshMailboxCounts(accountID);
        co_await counting;
        if (!loadStillWanted(self, accountID, key))
            co_return;
    }

    if (mailbox == MailboxKind::inbox) {
        // Step 13.
        syncInboxUnreadCount(accountID);
        // Step 14: the first inbox fetch of the run only learns what is there.
        const bool seenBefore = m_loadedInboxAccountIDs.contains(accountID);
        m_loadedInboxAccountIDs.insert(accountID);
        if (seenBefore) {
            QList<MailMessage> arrived;
            for (const MailMessage &message : fresh) {
                if (arrived.size() == newMailLimit)
                    break;
                if (message.isUnread && !knownUnread.contains(message.id))
                    arrived.append(message);
            }
            const MailAccount account = accountWithID(accountID).value_or(*found);
            for (const MailMessage &message : std::as_const(arrived))
                m_notifier->post(message, account);
            if (m_aiAutomaticTriage && m_aiKeyIsConfigured) {
                for (const MailMessage &message : std::as_const(arrived)) {
                    auto analysing = analyzeMessage(message, false, false);
                    co_await analysing;
                    if (!loadStillWanted(self, accountID, key))
                        co_return;
                }
            }
        }
    }

    // Step 15.
    removeLoadingMailboxKey(key);
}

QCoro::Task<void> MailStore::ensureMailboxLoaded(QString accountID, MailboxKind mailbox)
{
    if (isLocalOnly(mailbox))
        co_return;
    const QString key = mailboxKey(accountID, mailbox);
    QPointer<MailStore> self(this);
    if (!m_loadedRemoteMailboxKeys.contains(key)) {
        auto filling = loadCachedMailbox(accountID, mailbox);
        co_await filling;
        if (!self)
            co_return;
    }
    // A refresh date in the future (the clock was set back) also counts as fresh.
    const auto refreshed = m_mailboxRefreshDates.constFind(key);
    if (refreshed != m_mailboxRefreshDates.cend() && m_clock.now().secondsSince(refreshed.value()) < freshnessSeconds)
        co_return;
    auto refreshing = refreshMailbox(accountID, mailbox, true);
    co_await refreshing;
}

} // namespace pelmar
