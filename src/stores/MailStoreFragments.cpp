// Small pieces the message operations share: which lists belong to an account, the cache
// write of a changed message, and the Sent mailbox refreshed twice after a delivery.
#include "stores/MailStore.h"

#include <QPointer>

#include <chrono>

using namespace std::chrono_literals;

namespace pelmar {

QList<MailMessage> MailStore::allCachedMessages(const QString &accountID) const
{
    QList<MailMessage> all = m_messagesByAccount.value(accountID);
    all.append(m_sentMessagesByAccount.value(accountID));
    // The "|" right after the id keeps an account whose id is a prefix of another's apart.
    const QString prefix = accountID + QLatin1Char('|');
    for (auto it = m_messagesByMailboxKey.cbegin(); it != m_messagesByMailboxKey.cend(); ++it) {
        if (it.key().startsWith(prefix))
            all.append(it.value());
    }
    return all;
}

void MailStore::writeMessageToCache(const MailMessage &message)
{
    if (!m_mailCache)
        return;
    startTask([](QPointer<MailStore> store, MailMessage message) -> QCoro::Task<void> {
        if (!store || !store->mailCache())
            co_return;
        try {
            auto writing = store->mailCache()->updateEverywhere(message);
            co_await writing;
        } catch (...) {
            // The lists already show the change; the cache catches up at the next refresh.
        }
    }(QPointer<MailStore>(this), message));
}

void MailStore::refreshSentMailboxAfterDelivery(const QString &accountID)
{
    startTask([](QPointer<MailStore> store, QString accountID, StopToken stop) -> QCoro::Task<void> {
        if (!store)
            co_return;
        Clock &clock = store->clock();
        auto first = store->refreshSentMailbox(accountID);
        co_await first;
        if (!store || stop.stopRequested())
            co_return;
        auto waiting = clock.sleep(3s, stop);
        co_await waiting;
        if (!store || stop.stopRequested())
            co_return;
        auto second = store->refreshSentMailbox(accountID);
        co_await second;
    }(QPointer<MailStore>(this), accountID, m_lifetime.token()));
}

QCoro::Task<void> MailStore::refreshSentMailbox(QString accountID)
{
    Q_UNUSED(accountID); // TEMP until the mailbox refresh is merged
    co_return;
}

} // namespace pelmar
