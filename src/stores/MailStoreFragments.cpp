// The Sent mailbox refreshed twice after a delivery, shared by held and scheduled sends, and
// the provider's half of every remote-first message action with its error and rollback.
#include "stores/MailStore.h"

#include <QPointer>

#include <chrono>

using namespace std::chrono_literals;

namespace pelmar {

void MailStore::refreshSentMailboxAfterDelivery(const QString &accountID)
{
    const auto refreshing = [](QPointer<MailStore> store, QString accountID, StopToken stop) -> QCoro::Task<void> {
        if (!store)
            co_return;
        Clock &clock = store->clock();
        auto first = store->refreshMailbox(accountID, MailboxKind::sent, false);
        co_await first;
        if (!store || stop.stopRequested())
            co_return;
        // The provider may list the message only a moment after accepting it.
        auto waiting = clock.sleep(3s, stop);
        co_await waiting;
        if (!store || stop.stopRequested())
            co_return;
        auto second = store->refreshMailbox(accountID, MailboxKind::sent, false);
        co_await second;
    };
    startTask(refreshing(QPointer<MailStore>(this), accountID, m_lifetime.token()));
}

QCoro::Task<bool> MailStore::providerStep(const MailAccount &account, std::function<QCoro::Task<void>()> request,
                                          std::function<void()> rollback)
{
    // Demo mail lives only here: there is nobody to ask.
    if (account.isDemo)
        co_return true;
    QPointer<MailStore> self(this);
    try {
        auto requesting = request();
        co_await requesting;
    } catch (...) {
        if (!self)
            co_return false;
        if (rollback)
            rollback();
        setErrorMessage(userMessage(std::current_exception()));
        co_return false;
    }
    co_return true;
}

} // namespace pelmar
