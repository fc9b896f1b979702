// The two sections of the scheduled list.
#include "views/outbox/ScheduledListModel.h"

#include "stores/MailStore.h"

#include <QRegularExpression>

namespace pelmar {

ScheduledListModel::ScheduledListModel(MailStore &store, QObject *parent) : QAbstractListModel(parent), m_store(store)
{
    for (auto signal : {&MailStore::scheduledMessagesChanged, &MailStore::followUpRemindersChanged,
                        &MailStore::selectedAccountIDChanged})
        connect(&store, signal, this, &ScheduledListModel::reload);
    reload();
}

QList<ScheduledMessage> ScheduledListModel::scheduledOf(const MailStore &store)
{
    const std::optional<QString> accountID = store.selectedAccountID();
    QList<ScheduledMessage> result;
    if (!accountID)
        return result;
    for (const ScheduledMessage &message : store.scheduledMessages()) {
        if (message.accountID == *accountID)
            result.append(message);
    }
    return result;
}

QList<FollowUpReminder> ScheduledListModel::remindersOf(const MailStore &store)
{
    const std::optional<QString> accountID = store.selectedAccountID();
    QList<FollowUpReminder> result;
    if (!accountID)
        return result;
    for (const FollowUpReminder &reminder : store.followUpReminders()) {
        if (reminder.message.accountID == *accountID)
            result.append(reminder);
    }
    return result;
}

QString ScheduledListModel::formatDate(const Date &date, const QLocale &locale, const QTimeZone &zone)
{
    // Qt has no abbreviated date style: the locale's long form without the weekday and with
    // the short month name gives it ("Dec 16, 2026", "16. Dez. 2026").
    QString dateFormat = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*|\\s*[,.]?\\s*d{4}"));
    dateFormat.remove(weekday);
    dateFormat.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // Some locales' short time carries seconds (the C locale's "HH:mm:ss"); hours and
    // minutes are enough for a delivery time.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    static const QRegularExpression seconds(QStringLiteral("[:.]s{1,2}"));
    timeFormat.remove(seconds);
    const QDateTime local = date.toQDateTime().toTimeZone(zone);
    return locale.toString(local, dateFormat.trimmed()) + QLatin1Char(' ') + locale.toString(local.time(), timeFormat);
}

std::optional<ScheduledListModel::Row> ScheduledListModel::rowAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return std::nullopt;
    return m_rows.at(row);
}

int ScheduledListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ScheduledListModel::data(const QModelIndex &index, int role) const
{
    const std::optional<Row> row = rowAt(index.row());
    if (!row)
        return {};
    switch (role) {
    case KindRole:
        return int(row->kind);
    case Qt::DisplayRole:
    case TitleRole:
        return row->title;
    case LinesRole:
        return row->lines;
    default:
        return {};
    }
}

Qt::ItemFlags ScheduledListModel::flags(const QModelIndex &index) const
{
    // Rows take no click; the context menu is their only control.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void ScheduledListModel::reload()
{
    QList<Row> next;
    next.append({RowKind::header, QStringLiteral("Scheduled Send"), {}, {}, {}});
    const QList<ScheduledMessage> scheduled = scheduledOf(m_store);
    if (scheduled.isEmpty())
        next.append({RowKind::emptyText, QStringLiteral("No messages are scheduled for this account."), {}, {}, {}});
    for (const ScheduledMessage &message : scheduled) {
        next.append({RowKind::scheduled,
                     message.message.subject.isEmpty() ? QStringLiteral("(No subject)") : message.message.subject,
                     {QStringLiteral("To: ") + message.message.to, QStringLiteral("Sends ") + formatDate(message.sendAt)},
                     message,
                     {}});
    }
    next.append({RowKind::header, QStringLiteral("Follow-up Reminders"), {}, {}, {}});
    const QList<FollowUpReminder> reminders = remindersOf(m_store);
    if (reminders.isEmpty())
        next.append({RowKind::emptyText, QStringLiteral("No follow-up reminders are scheduled."), {}, {}, {}});
    for (const FollowUpReminder &reminder : reminders) {
        next.append({RowKind::reminder,
                     reminder.message.subject,
                     {QStringLiteral("Remind ") + formatDate(reminder.remindAt)},
                     {},
                     reminder});
    }
    beginResetModel();
    m_rows = std::move(next);
    endResetModel();
}

} // namespace pelmar
