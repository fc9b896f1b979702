/*
 * Derives what the command bar shows from the store, and holds two small calculations that stand
 * apart from it. The state is read in one pass into plain values, so a caller needs a new call
 * after each store change. The date and width functions depend only on their arguments and the
 * local time zone.
 */
#include "views/window/CommandBarState.h"

#include "stores/MailStore.h"

#include <QTimeZone>

namespace pelmar {

namespace {
constexpr int dragFillerMinimumWidth = 8;
}

CommandBarState CommandBarState::from(MailStore &store)
{
    CommandBarState s;
    const std::optional<MailMessage> message = store.selectedMessage();
    const MailboxKind mailbox = store.selectedMailbox();
    const std::optional<MailAccount> account = store.selectedAccount();
    const bool loading = store.isLoading();
    const bool inbox = mailbox == MailboxKind::inbox;
    s.hasSelectedMessage = message.has_value();

    // These three kinds never enable Refresh, whatever the account's state.
    const bool localList =
        mailbox == MailboxKind::drafts || mailbox == MailboxKind::scheduled || mailbox == MailboxKind::contacts;
    s.refreshEnabled = !localList && account && !account->isDemo && !loading && !store.isSelectedAccountLoading();
    s.showsNotSpam = mailbox == MailboxKind::spam;
    s.notSpamEnabled = s.hasSelectedMessage && !loading;
    s.archiveEnabled = s.hasSelectedMessage && inbox && !loading;

    s.starTitle = message && message->isStarred ? QStringLiteral("Remove Star") : QStringLiteral("Add Star");
    s.snoozeEnabled = s.hasSelectedMessage && inbox;
    s.moveEnabled = s.hasSelectedMessage && (inbox || store.selectedUserLabelID().has_value());
    s.reportSpamEnabled = s.hasSelectedMessage && inbox;
    s.showsRestoreFromTrash = mailbox == MailboxKind::trash;
    s.restoreFromTrashEnabled = s.hasSelectedMessage && !loading;
    s.deletePermanentlyEnabled = s.hasSelectedMessage && !loading;
    s.moveToTrashEnabled = s.hasSelectedMessage && !loading && mailbox != MailboxKind::trash;
    // Without a selected message the three label lists stay empty.
    if (s.hasSelectedMessage) {
        s.labelNames = store.availableUserLabelNames();
        s.appliedLabelNames = store.selectedAppliedUserLabelNames();
        s.moveLabelNames = store.availableMoveLabelNames();
    }
    return s;
}

Date nextMorning(Date now)
{
    const QDateTime local = now.toQDateTime().toLocalTime();
    const QDate day = local.date().addDays(1);
    // Past the last representable date, adding 86400 seconds stands in for the calendar step.
    if (!day.isValid())
        return now.addingSeconds(86400);
    QDateTime target(day, QTime(9, 0), Qt::LocalTime);
    // A 09:00 inside a daylight-saving gap: the first existing minute after it.
    for (int minutes = 1; !target.isValid() && minutes <= 180; ++minutes)
        target = QDateTime(day, QTime(9, 0).addSecs(minutes * 60), Qt::LocalTime);
    // No valid time from 09:00 to 12:00, so tomorrow keeps the present time of day.
    if (!target.isValid())
        return Date::fromQDateTime(QDateTime(day, local.time(), Qt::LocalTime));
    return Date::fromQDateTime(target);
}

bool commandBarShowsTitles(int rowWidth, int fixedWidth, int titledActionsWidth)
{
    // With a row of 900 and fixed items of 400, 900 - 400 - 8 leaves 492: titled actions of 492
    // fit, 493 do not.
    return rowWidth - fixedWidth - dragFillerMinimumWidth >= titledActionsWidth;
}

} // namespace pelmar
