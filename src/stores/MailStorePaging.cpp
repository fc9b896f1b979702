// Older pages of the selected mailbox or user label: the next-page token from memory or
// the cache, one provider page, the cache write and the list joined with the page.
#include "stores/MailStore.h"

namespace pelmar {

namespace {

constexpr int olderPageSize = 50;
const QString loadMorePrefix = QStringLiteral("Could not load more mail: ");

} // namespace

void MailStore::rememberNextPageToken(const QString &key, const std::optional<QString> &token)
{
    m_mailboxHasMore.insert(key, token.has_value());
    if (token)
        m_mailboxPageTokens.insert(key, *token);
    else
        m_mailboxPageTokens.remove(key);
}

void MailStore::rememberFirstPageToken(const QString &key, const MailPage &page, const RecentPageReconciler &recent,
                                       const QList<MailMessage> &held)
{
    QList<RecentPageReconciler::Held> rows;
    rows.reserve(held.size());
    for (const MailMessage &message : held)
        rows.append(RecentPageReconciler::Held::of(message));
    // A page without a token holds the rest of the mailbox; one that does not meet the held
    // list may leave a gap below it, which its own token goes on to fill.
    if (page.nextPageToken && m_mailboxHasMore.contains(key) && recent.continuesOlderPages(rows))
        return;
    rememberNextPageToken(key, page.nextPageToken);
}

bool MailStore::isLoadingMore() const
{
    if (!m_selectedAccountID)
        return false;
    return m_loadingMoreMailboxKeys.contains(selectedSourceKey(*m_selectedAccountID));
}

QCoro::Task<void> MailStore::loadMoreSelectedMailbox()
{
    // Steps 1 and 2.
    if (!canLoadMoreSelectedMailbox() || isLoadingMore() || !m_selectedAccountID)
        co_return;
    const std::optional<MailAccount> found = accountWithID(*m_selectedAccountID);
    if (!found || found->isDemo)
        co_return;

    // Step 3: the selection may change while the page loads; everything below uses these.
    const QString accountID = found->id;
    const MailboxKind mailbox = m_selectedMailbox;
    const std::optional<QString> labelID = m_selectedUserLabelID;
    const QString cacheKey = labelID ? QStringLiteral("label:") + *labelID : rawValue(mailbox);
    const QString sourceKey = accountID + QLatin1Char('|') + cacheKey;

    // Step 4.
    if (m_loadingMoreMailboxKeys.contains(sourceKey))
        co_return;
    {
        QSet<QString> keys = m_loadingMoreMailboxKeys;
        keys.insert(sourceKey);
        setLoadingMoreMailboxKeys(keys);
    }
    QPointer<MailStore> self(this);
    const auto finish = [&]() {
        if (!self || !m_loadingMoreMailboxKeys.contains(sourceKey))
            return;
        QSet<QString> keys = m_loadingMoreMailboxKeys;
        keys.remove(sourceKey);
        setLoadingMoreMailboxKeys(keys);
    };
    // A removed account's pages must not come back into the lists or the cache.
    const auto stillWanted = [&]() { return self && accountWithID(accountID).has_value(); };

    // Step 5: a token held in memory wins over the cache's.
    std::optional<QString> cachedToken;
    if (MailCacheStore *cache = m_mailCache.get()) {
        try {
            auto asking = cache->nextPageToken(accountID, cacheKey);
            cachedToken = co_await asking;
        } catch (...) {
            cachedToken.reset();
        }
        if (!stillWanted()) {
            finish();
            co_return;
        }
    }
    const auto held = m_mailboxPageTokens.constFind(sourceKey);
    const std::optional<QString> token =
        held != m_mailboxPageTokens.cend() ? std::optional<QString>(held.value()) : cachedToken;
    if (!token) {
        m_mailboxHasMore.insert(sourceKey, false);
        finish();
        co_return;
    }

    // Steps 6 and 7.
    MailPage page;
    try {
        if (labelID) {
            auto fetching = m_gmail->labelPage(accountID, *labelID, token, olderPageSize, m_lifetime.token());
            page = co_await fetching;
        } else {
            auto fetching = m_gmail->mailboxPage(accountID, mailbox, token, olderPageSize, m_lifetime.token());
            page = co_await fetching;
        }
    } catch (...) {
        if (!self)
            co_return;
        reportOperationError(std::current_exception(), loadMorePrefix);
        finish();
        co_return;
    }
    if (!stillWanted()) {
        finish();
        co_return;
    }

    // Step 8.
    const QList<MailMessage> heldList =
        labelID ? m_messagesByMailboxKey.value(sourceKey) : messages(accountID, mailbox);

    // Step 9.
    QList<MailMessage> published;
    if (MailCacheStore *cache = m_mailCache.get()) {
        try {
            auto saving = cache->savePage(page.messages, accountID, cacheKey, false, page.nextPageToken);
            co_await saving;
        } catch (...) {
            if (!self)
                co_return;
            reportOperationError(std::current_exception(), loadMorePrefix);
            finish();
            co_return;
        }
        try {
            auto reading = cache->loadMessages(accountID, cacheKey, MailCacheStore::rowLimit,
                                               MailCacheStore::Reading::listFields);
            published = co_await reading;
        } catch (...) {
            published.clear();
        }
        if (!stillWanted()) {
            finish();
            co_return;
        }
    }
    if (published.isEmpty())
        published = deduplicatedMessages(heldList + page.messages);

    // Step 10.
    if (labelID) {
        MessageLists lists = m_messagesByMailboxKey;
        lists.insert(sourceKey, published);
        setMessagesByMailboxKey(lists);
        learnContacts(published, accountID, MailboxKind::allMail);
    } else {
        setMessages(published, accountID, mailbox);
    }

    // Steps 11 and 12.
    rememberNextPageToken(sourceKey, page.nextPageToken);
    finish();
}

} // namespace pelmar
