// Scheduled sends, delivered by the background loop's passes straight to the provider, and
// follow-up reminders, posted as notifications when due.
#include "stores/MailStore.h"

#include "stores/NewMailNotifier.h"

#include <QPointer>

#include <algorithm>

namespace pelmar {

namespace {

QString messageKey(const MailMessage &message)
{
    return message.accountID + QLatin1Char('|') + message.id;
}

} // namespace

bool MailStore::schedule(const OutgoingMessage &message, Date sendAt)
{
    // Step 1.
    const Date now = m_clock.now();
    if (!m_selectedAccountID || !(sendAt > now)) {
        setErrorMessage(QStringLiteral("Choose a future time for scheduled delivery."));
        return false;
    }

    // Steps 2 to 5.
    ScheduledMessage scheduled;
    scheduled.id = QUuid::createUuid();
    scheduled.accountID = *m_selectedAccountID;
    scheduled.message = message;
    scheduled.sendAt = sendAt;
    scheduled.createdAt = now;
    QList<ScheduledMessage> list = m_scheduledMessages;
    list.append(scheduled);
    std::stable_sort(list.begin(), list.end(),
                     [](const ScheduledMessage &a, const ScheduledMessage &b) { return a.sendAt < b.sendAt; });
    setScheduledMessages(list);
    savePowerUserData();
    setComposeMode(std::nullopt);
    return true;
}

QCoro::Task<void> MailStore::sendDueScheduledMessages(Date now)
{
    // Step 1.
    QList<ScheduledMessage> due;
    for (const ScheduledMessage &scheduled : std::as_const(m_scheduledMessages)) {
        if (scheduled.sendAt <= now)
            due.append(scheduled);
    }

    QPointer<MailStore> self(this);
    for (const ScheduledMessage &taken : std::as_const(due)) {
        // Cancelled meanwhile, or being sent by another pass: not sent here.
        const bool stillScheduled = std::any_of(m_scheduledMessages.cbegin(), m_scheduledMessages.cend(),
                                                [&taken](const ScheduledMessage &m) { return m.id == taken.id; });
        if (!stillScheduled || m_deliveringScheduledIDs.contains(taken.id))
            continue;

        // Step 2.1.
        std::optional<MailAccount> account;
        for (const MailAccount &candidate : std::as_const(m_accounts)) {
            if (candidate.id == taken.accountID) {
                account = candidate;
                break;
            }
        }
        if (!account)
            continue;

        // Steps 2.2 to 2.4.
        auto delivering = deliverScheduledMessage(taken, *account);
        co_await delivering;
        if (!self)
            co_return;
    }

    // Step 3. A pass with nothing due changed nothing: the background loop runs one right
    // after the first painted list and on every tick, and the settings file is written on
    // this thread.
    if (!due.isEmpty())
        savePowerUserData();
}

QCoro::Task<bool> MailStore::deliverScheduledMessage(ScheduledMessage scheduled, MailAccount account)
{
    QPointer<MailStore> self(this);
    m_deliveringScheduledIDs.insert(scheduled.id);
    DeliveryReport report;
    try {
        auto delivering = m_gmail->send(scheduled.message, account);
        report = co_await delivering;
    } catch (...) {
        if (!self)
            co_return false;
        m_deliveringScheduledIDs.remove(scheduled.id);
        setErrorMessage(QStringLiteral("A scheduled message could not be sent: ") + userMessage(std::current_exception()));
        co_return false;
    }
    if (!self)
        co_return true;
    QList<ScheduledMessage> kept = m_scheduledMessages;
    kept.removeIf([&scheduled](const ScheduledMessage &m) { return m.id == scheduled.id; });
    setScheduledMessages(kept);
    // Saved after each message, so a pass cut short never sends it again.
    savePowerUserData();
    m_deliveringScheduledIDs.remove(scheduled.id);
    if (report.notice)
        setErrorMessage(*report.notice);
    // An account removed while the provider worked gets no sent count back.
    if (const std::optional<MailAccount> stillThere = accountWithID(account.id))
        afterDelivery(*stillThere);
    co_return true;
}

void MailStore::remindAboutSelectedMessage(Date remindAt)
{
    const std::optional<MailMessage> message = selectedMessage();
    if (!message)
        return;
    const QString key = messageKey(*message);
    QList<FollowUpReminder> reminders = m_followUpReminders;
    reminders.removeIf([&key](const FollowUpReminder &r) { return messageKey(r.message) == key; });
    reminders.append(FollowUpReminder{*message, remindAt});
    std::stable_sort(reminders.begin(), reminders.end(),
                     [](const FollowUpReminder &a, const FollowUpReminder &b) { return a.remindAt < b.remindAt; });
    setFollowUpReminders(reminders);
    savePowerUserData();
}

void MailStore::deliverDueFollowUpReminders(Date now)
{
    QList<FollowUpReminder> kept;
    bool anyDue = false;
    for (const FollowUpReminder &reminder : std::as_const(m_followUpReminders)) {
        if (reminder.remindAt <= now) {
            anyDue = true;
            notifier().postFollowUp(reminder.message);
        } else {
            kept.append(reminder);
        }
    }
    if (!anyDue)
        return;
    setFollowUpReminders(kept);
    savePowerUserData();
}

} // namespace pelmar
