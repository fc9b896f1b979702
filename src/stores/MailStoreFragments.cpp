// The Sent mailbox refreshed twice after a delivery, shared by held and scheduled sends;
// the other small pieces of the message operations live beside the reading side.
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

} // namespace pelmar
