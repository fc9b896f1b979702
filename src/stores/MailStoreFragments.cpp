// The Sent mailbox refreshed twice after a delivery, shared by held and scheduled sends, and
// the provider's half of every remote-first message action and restore, with its error.
#include "stores/MailStore.h"

#include <QPointer>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace pelmar {

namespace {

QCoro::Task<void> keepIdentifier(QCoro::Task<QString> restoring, std::shared_ptr<QString> into)
{
    QString identifier = co_await restoring;
    *into = identifier;
}

} // namespace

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

QCoro::Task<std::optional<MailMessage>> MailStore::restoreStep(const MailAccount &account, MailMessage message,
                                                               std::function<QCoro::Task<QString>()> request)
{
    auto restored = std::make_shared<QString>(message.id);
    auto asking = providerStep(account, [&request, restored] { return keepIdentifier(request(), restored); });
    const bool done = co_await asking;
    if (!done)
        co_return std::nullopt;
    co_return restoredAs(std::move(message), *restored);
}

MailMessage MailStore::restoredAs(MailMessage message, const QString &identifier)
{
    if (identifier.isEmpty() || identifier == message.id)
        return message;
    // Where the identifier names the message's place it also names its thread.
    if (message.threadID == message.id)
        message.threadID = identifier;
    message.id = identifier;
    return message;
}

} // namespace pelmar
