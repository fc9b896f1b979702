// Keeping mail current without the user asking: the background loop with its due jobs,
// the once-per-process account preload, and the refresh of whatever is selected.
#include "stores/MailStore.h"

#include <chrono>

namespace pelmar {

namespace {

// One child of a task group per account; the store may go away before it runs.
QCoro::Task<void> inboxRefreshChild(QPointer<MailStore> store, QString accountID, bool reportsErrors)
{
    if (!store)
        co_return;
    auto refreshing = store->refreshMailbox(accountID, MailboxKind::inbox, reportsErrors);
    co_await refreshing;
}

QCoro::Task<void> preloadChild(QPointer<MailStore> store, QString accountID)
{
    if (!store)
        co_return;
    auto labels = store->refreshLabels(accountID, false);
    co_await labels;
    if (!store)
        co_return;
    auto inbox = store->refreshMailbox(accountID, MailboxKind::inbox, false);
    co_await inbox;
    if (!store)
        co_return;
    auto sent = store->refreshMailbox(accountID, MailboxKind::sent, false);
    co_await sent;
}

QCoro::Task<void> awaitChildren(std::vector<QCoro::Task<void>> children)
{
    // Children never throw: each refresh handles its own failures.
    try {
        auto all = whenAll(std::move(children));
        co_await all;
    } catch (...) {
    }
}

} // namespace

QCoro::Task<void> MailStore::runDueJobs()
{
    QPointer<MailStore> self(this);
    auto snoozed = restoreDueSnoozedMessages(m_clock.now());
    co_await snoozed;
    if (!self)
        co_return;
    auto scheduled = sendDueScheduledMessages(m_clock.now());
    co_await scheduled;
    if (!self)
        co_return;
    deliverDueFollowUpReminders(m_clock.now());
}

QCoro::Task<void> MailStore::runBackgroundSync(double intervalSeconds, StopToken stop)
{
    // One loop per store, however many windows ask for it: a second window must not start
    // a second round of due jobs (scheduled sends would go out twice).
    if (m_backgroundSyncRunning)
        co_return;
    m_backgroundSyncRunning = true;

    QPointer<MailStore> self(this);
    Clock &clock = m_clock;
    StopSource loopStop;
    StopCallback byCaller = stop.onStop([&loopStop] { loopStop.requestStop(); });
    StopCallback byStore = m_lifetime.token().onStop([&loopStop] { loopStop.requestStop(); });
    const auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::max(0.0, intervalSeconds)));

    // Step 1: the desktop's notification service (org.freedesktop.Notifications) has no
    // permission to ask for, so the loop starts with its first pass.
    // Step 2: due jobs only; the preload has just refreshed the inboxes.
    auto first = runDueJobs();
    co_await first;

    while (self) {
        // Step 3.
        if (loopStop.stopRequested())
            break;
        // Step 4.
        try {
            auto sleeping = clock.sleep(interval, loopStop.token());
            co_await sleeping;
        } catch (const CancelledError &) {
            break;
        }
        if (!self)
            co_return;
        // Step 5.
        auto due = runDueJobs();
        co_await due;
        if (!self)
            co_return;
        // Step 6.
        std::vector<QCoro::Task<void>> children;
        for (const MailAccount &account : std::as_const(m_accounts)) {
            if (!account.isDemo)
                children.push_back(inboxRefreshChild(self, account.id, false));
        }
        auto refreshing = awaitChildren(std::move(children));
        co_await refreshing;
    }
    if (self)
        m_backgroundSyncRunning = false;
}

QCoro::Task<void> MailStore::preloadAccounts()
{
    if (m_hasStartedPreloading)
        co_return;
    m_hasStartedPreloading = true;
    std::vector<QCoro::Task<void>> children;
    for (const MailAccount &account : std::as_const(m_accounts)) {
        if (!account.isDemo)
            children.push_back(preloadChild(QPointer<MailStore>(this), account.id));
    }
    auto preloading = awaitChildren(std::move(children));
    co_await preloading;
}

QCoro::Task<void> MailStore::refreshSelectedAccount()
{
    QPointer<MailStore> self(this);
    // Rule 1: a sending identity's list is a search.
    if (m_selectedSendingIdentity) {
        auto searching = searchSelectedMailbox(m_activeSearchQuery);
        co_await searching;
        co_return;
    }
    // Rule 2.
    const MailboxKind mailbox = m_selectedMailbox;
    if (mailbox == MailboxKind::drafts || mailbox == MailboxKind::scheduled || mailbox == MailboxKind::contacts)
        co_return;
    // Rule 3: the snoozed list lives here; refreshing it wakes what is due.
    if (mailbox == MailboxKind::snoozed) {
        auto waking = restoreDueSnoozedMessages(m_clock.now());
        co_await waking;
        co_return;
    }
    // Rule 4.
    if (m_isUnifiedInboxSelected) {
        std::vector<QCoro::Task<void>> children;
        for (const MailAccount &account : std::as_const(m_accounts)) {
            if (!account.isDemo)
                children.push_back(inboxRefreshChild(self, account.id, true));
        }
        auto refreshing = awaitChildren(std::move(children));
        co_await refreshing;
        co_return;
    }
    // Rule 5.
    if (!m_selectedAccountID)
        co_return;
    // Rules 6 and 7, for the selection as it was read here.
    const QString accountID = *m_selectedAccountID;
    if (const std::optional<QString> labelID = m_selectedUserLabelID) {
        auto refreshing = refreshUserLabel(accountID, *labelID, true);
        co_await refreshing;
    } else {
        auto refreshing = refreshMailbox(accountID, mailbox, true);
        co_await refreshing;
    }
    if (!self)
        co_return;
    auto labels = refreshLabels(accountID, false);
    co_await labels;
}

} // namespace pelmar
