// Unread and sent counts: the 30 s loop and the debounced per-account refresh for Google
// accounts, the conversation count of the loaded inbox for every other account.
#include "stores/MailStore.h"

#include "models/MailConversation.h"

using namespace std::chrono_literals;

namespace pelmar {

bool MailStore::isCountedAccount(const QString &accountID) const
{
    for (const MailAccount &account : m_accounts) {
        if (account.id == accountID)
            return account.provider == MailProvider::google && !account.isDemo;
    }
    return false;
}

QCoro::Task<void> MailStore::runMailboxCountSync(StopToken stop)
{
    QPointer<MailStore> self(this);
    Clock &clock = m_clock;
    // Ends when the caller stops it or the store goes away.
    StopSource loopStop;
    StopCallback byCaller = stop.onStop([&loopStop] { loopStop.requestStop(); });
    StopCallback byStore = m_lifetime.token().onStop([&loopStop] { loopStop.requestStop(); });
    while (true) {
        if (loopStop.stopRequested() || !self)
            co_return;
        auto pass = self->refreshAllMailboxCounts();
        co_await pass;
        if (loopStop.stopRequested() || !self)
            co_return;
        try {
            auto sleeping = clock.sleep(30s, loopStop.token());
            co_await sleeping;
        } catch (const CancelledError &) {
            co_return;
        }
    }
}

QCoro::Task<void> MailStore::countRefreshChild(QPointer<MailStore> store, QString accountID)
{
    if (!store)
        co_return;
    auto refresh = store->refreshMailboxCounts(accountID);
    co_await refresh;
}

QCoro::Task<void> MailStore::refreshAllMailboxCounts()
{
    std::vector<QCoro::Task<void>> children;
    for (const MailAccount &account : std::as_const(m_accounts)) {
        if (account.provider == MailProvider::google && !account.isDemo)
            children.push_back(countRefreshChild(QPointer<MailStore>(this), account.id));
    }
    auto all = whenAll(std::move(children));
    co_await all;
}

QCoro::Task<void> MailStore::refreshMailboxCounts(QString accountID)
{
    if (!isCountedAccount(accountID))
        co_return;
    if (m_refreshingCountAccounts.contains(accountID)) {
        // One follow-up for any number of requests made while this one runs.
        m_pendingCountAccounts.insert(accountID);
        co_return;
    }
    m_refreshingCountAccounts.insert(accountID);

    QPointer<MailStore> self(this);
    const StopToken lifetime = m_lifetime.token();
    std::optional<MailboxCounts> counts;
    try {
        auto request = m_gmail->gmailMailboxCounts(accountID, lifetime);
        counts = co_await request;
    } catch (...) {
        // A failed count changes nothing and is not reported; the next pass tries again.
    }
    if (!self || lifetime.stopRequested())
        co_return;

    if (counts) {
        for (qsizetype i = 0; i < m_accounts.size(); ++i) {
            if (m_accounts.at(i).id != accountID)
                continue;
            if (m_accounts.at(i).unreadCount != counts->inboxUnread) {
                QList<MailAccount> accounts = m_accounts;
                accounts[i].unreadCount = int(counts->inboxUnread);
                setAccounts(accounts);
                saveAccounts();
            }
            const auto sent = m_sentCountsByAccount.constFind(accountID);
            if (sent == m_sentCountsByAccount.cend() || sent.value() != counts->sentTotal) {
                QHash<QString, qint64> sentCounts = m_sentCountsByAccount;
                sentCounts.insert(accountID, counts->sentTotal);
                setSentCountsByAccount(sentCounts);
            }
            break;
        }
    }

    m_refreshingCountAccounts.remove(accountID);
    if (m_pendingCountAccounts.remove(accountID))
        scheduleCountRefresh(accountID);
}

QCoro::Task<void> MailStore::debouncedCountRefresh(QPointer<MailStore> store, QString accountID, StopToken stop)
{
    if (!store)
        co_return;
    auto sleeping = store->m_clock.sleep(600ms, stop);
    co_await sleeping; // a newer call or the store's end cancels it here
    if (!store)
        co_return;
    auto refresh = store->refreshMailboxCounts(accountID);
    co_await refresh;
}

void MailStore::scheduleCountRefresh(const QString &accountID)
{
    if (!isCountedAccount(accountID))
        return;
    if (const std::shared_ptr<StopSource> earlier = m_countRefreshTasks.value(accountID))
        earlier->requestStop();
    auto source = std::make_shared<StopSource>();
    m_countRefreshTasks.insert(accountID, source);
    startTask(debouncedCountRefresh(QPointer<MailStore>(this), accountID, source->token()));
}

void MailStore::syncInboxUnreadCount(const QString &accountID)
{
    for (qsizetype i = 0; i < m_accounts.size(); ++i) {
        const MailAccount &account = m_accounts.at(i);
        if (account.id != accountID)
            continue;
        // A Google account's count is the server's, never a local one.
        if (account.provider == MailProvider::google && !account.isDemo)
            return;
        const int unread = MailConversation::unreadCount(m_messagesByAccount.value(accountID));
        if (unread != account.unreadCount) {
            QList<MailAccount> accounts = m_accounts;
            accounts[i].unreadCount = unread;
            setAccounts(accounts);
            saveAccounts();
        }
        return;
    }
}

} // namespace pelmar
