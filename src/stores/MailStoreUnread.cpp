// Every unread inbox message of the Google accounts in scope, page by page, merged into
// the inbox lists and their cached rows, with a per-account guard and error text.
#include "stores/MailStore.h"

#include "support/mailbox/PendingReadReconciliation.h"

#include <algorithm>

namespace pelmar {

namespace {

// 100 pages of 50: 5,000 unread messages per account and load. Beyond that the list
// would outgrow what the window can show usefully, and each page costs a provider
// request paced at 250 ms; the load ends there as if the last page had come.
constexpr int maxUnreadPages = 100;

bool newerFirst(const MailMessage &a, const MailMessage &b) { return a.receivedAt > b.receivedAt; }

// The held list (newest first) with the page's messages put in place of their copies.
// Linear in the list: the page alone is sorted, then the two runs are merged, so a large
// inbox is never sorted again for each page.
QList<MailMessage> mergedIntoInbox(const QList<MailMessage> &held, const QList<MailMessage> &page)
{
    // Of two entries with one id, the later wins, in the page as in the list.
    QHash<QString, qsizetype> lastInPage;
    for (qsizetype i = 0; i < page.size(); ++i)
        lastInPage.insert(page.at(i).id, i);
    QList<MailMessage> incoming;
    incoming.reserve(lastInPage.size());
    for (qsizetype i = 0; i < page.size(); ++i) {
        if (lastInPage.value(page.at(i).id) == i)
            incoming.append(page.at(i));
    }
    std::stable_sort(incoming.begin(), incoming.end(), newerFirst);

    QHash<QString, qsizetype> lastHeld;
    for (qsizetype i = 0; i < held.size(); ++i)
        lastHeld.insert(held.at(i).id, i);
    QList<MailMessage> kept;
    kept.reserve(held.size());
    for (qsizetype i = 0; i < held.size(); ++i) {
        const QString &id = held.at(i).id;
        if (lastHeld.value(id) == i && !lastInPage.contains(id))
            kept.append(held.at(i));
    }
    // A held list out of order (it never is when the store wrote it) would only leave
    // the merged list partly ordered, never lose a message.
    if (!std::is_sorted(kept.cbegin(), kept.cend(), newerFirst))
        std::stable_sort(kept.begin(), kept.end(), newerFirst);

    QList<MailMessage> merged;
    merged.reserve(kept.size() + incoming.size());
    std::merge(kept.cbegin(), kept.cend(), incoming.cbegin(), incoming.cend(), std::back_inserter(merged),
               newerFirst);
    return merged;
}

QCoro::Task<void> unreadChild(QPointer<MailStore> store, QString accountID, StopToken stop,
                              QCoro::Task<void> (MailStore::*load)(QString, StopToken))
{
    if (!store)
        co_return;
    auto loading = (store.data()->*load)(accountID, stop);
    co_await loading;
}

} // namespace

QList<QString> MailStore::unreadAccountIDs() const
{
    QList<QString> ids;
    for (const MailAccount &account : m_accounts) {
        if (account.isDemo || account.provider != MailProvider::google)
            continue;
        if (m_isUnifiedInboxSelected || m_selectedAccountID == account.id)
            ids.append(account.id);
    }
    return ids;
}

bool MailStore::isLoadingUnread() const
{
    const QList<QString> ids = unreadAccountIDs();
    return std::any_of(ids.cbegin(), ids.cend(),
                       [this](const QString &id) { return m_loadingUnreadAccountIDs.contains(id); });
}

std::optional<QString> MailStore::unreadLoadError() const
{
    for (const QString &id : unreadAccountIDs()) {
        const auto error = m_unreadLoadErrors.constFind(id);
        if (error != m_unreadLoadErrors.cend())
            return error.value();
    }
    return std::nullopt;
}

QCoro::Task<void> MailStore::refreshUnreadInbox(StopToken stop)
{
    if (m_selectedMailbox != MailboxKind::inbox || m_selectedUserLabelID || m_selectedSendingIdentity)
        co_return;
    std::vector<QCoro::Task<void>> children;
    for (const QString &id : unreadAccountIDs())
        children.push_back(unreadChild(QPointer<MailStore>(this), id, stop, &MailStore::loadUnreadInbox));
    try {
        auto all = whenAll(std::move(children));
        co_await all;
    } catch (...) {
    }
}

QCoro::Task<void> MailStore::loadUnreadInbox(QString accountID, StopToken stop)
{
    // Steps 1 and 2.
    if (m_loadingUnreadAccountIDs.contains(accountID))
        co_return;
    {
        QSet<QString> loading = m_loadingUnreadAccountIDs;
        loading.insert(accountID);
        setLoadingUnreadAccountIDs(loading);
    }
    if (m_unreadLoadErrors.contains(accountID)) {
        QHash<QString, QString> errors = m_unreadLoadErrors;
        errors.remove(accountID);
        setUnreadLoadErrors(errors);
    }

    QPointer<MailStore> self(this);
    const auto endLoading = [&]() {
        QSet<QString> loading = m_loadingUnreadAccountIDs;
        loading.remove(accountID);
        setLoadingUnreadAccountIDs(loading);
    };

    // Step 3.
    std::optional<QString> token;
    try {
        for (int pages = 0; pages < maxUnreadPages; ++pages) {
            stop.throwIfStopped();
            auto fetching = m_gmail->unreadInboxPage(accountID, token, stop);
            const MailPage page = co_await fetching;
            if (!self)
                co_return;
            stop.throwIfStopped();
            // An account removed meanwhile gets nothing back.
            if (!accountWithID(accountID)) {
                endLoading();
                co_return;
            }

            const QList<MailMessage> fresh =
                UnreadStateReconciler::applyingPendingReads(page.messages, accountID, m_pendingReadMessageKeys);
            setMessages(mergedIntoInbox(m_messagesByAccount.value(accountID), fresh), accountID,
                        MailboxKind::inbox);

            if (MailCacheStore *cache = m_mailCache.get()) {
                const QString inboxKey = mailboxKey(accountID, MailboxKind::inbox);
                const auto held = m_mailboxPageTokens.constFind(inboxKey);
                const std::optional<QString> inboxToken =
                    held != m_mailboxPageTokens.cend() ? std::optional<QString>(held.value()) : std::nullopt;
                try {
                    auto saving = cache->savePage(fresh, accountID, MailboxKind::inbox, false, inboxToken);
                    co_await saving;
                } catch (...) {
                }
                if (!self)
                    co_return;
            }

            if (!page.nextPageToken)
                break;
            token = page.nextPageToken;
        }
    } catch (...) {
        if (!self)
            co_return;
        const std::exception_ptr error = std::current_exception();
        if (!stop.stopRequested() && !isCancellation(error) && !handleAuthenticationError(error, accountID)) {
            QHash<QString, QString> errors = m_unreadLoadErrors;
            errors.insert(accountID, userMessage(error));
            setUnreadLoadErrors(errors);
        }
        endLoading();
        co_return;
    }

    // Step 4.
    endLoading();
}

} // namespace pelmar
