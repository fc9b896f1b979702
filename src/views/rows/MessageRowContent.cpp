// Derivations of a message row from its roles.
#include "views/rows/MessageRowContent.h"

#include "models/MailboxKind.h"
#include "views/rows/MessageListRoles.h"

#include <QRegularExpression>

namespace pelmar {

// Turns a model index into the values a message row shows. fromIndex() reads the roles once into a
// plain object, using the static helpers for the name and the time; the colour, priority mark and
// menu item are then worked out from that object without going back to the model. A role the model
// does not supply reads as false or empty.
MessageRowContent MessageRowContent::fromIndex(const QModelIndex &index, bool isSelected, const QLocale &locale)
{
    MessageRowContent row;
    row.isSelected = isSelected;
    row.isUnread = index.data(IsUnreadRole).toBool();
    row.isStarred = index.data(IsStarredRole).toBool();
    const QVariant mailbox = index.data(MailboxRole);
    // An invalid variant converts to 0, so the validity test keeps a missing role from being taken
    // for a mailbox numbered 0.
    const bool sent = mailbox.isValid() && mailbox.toInt() == int(MailboxKind::sent);
    row.name = sent ? recipientSummary(index.data(RecipientsRole).toStringList()) : index.data(SenderRole).toString();
    row.subject = index.data(SubjectRole).toString();
    row.preview = index.data(PreviewRole).toString();
    row.time = timeText(index.data(ReceivedAtRole).toDateTime(), locale);
    const QVariant priority = index.data(PriorityRole);
    if (priority.isValid())
        row.priority = fromRawValue<AIPriority>(priority.toString());
    if (index.data(ShowsAccountRole).toBool()) {
        const QVariant name = index.data(AccountNameRole);
        // The account's id stands in when the model has no name for it.
        row.accountLine = name.isValid() && !name.isNull() ? name.toString() : index.data(AccountIDRole).toString();
    }
    return row;
}

QString MessageRowContent::recipientSummary(const QStringList &recipients)
{
    QStringList present;
    for (const QString &recipient : recipients)
        if (!recipient.isEmpty())
            present.append(recipient);
    const QString joined = present.join(QStringLiteral(", "));
    return joined.isEmpty() ? QStringLiteral("Unknown recipient") : QStringLiteral("To: ") + joined;
}

QString MessageRowContent::timeText(const QDateTime &receivedAt, const QLocale &locale)
{
    if (!receivedAt.isValid())
        return QString();
    // Some locales' short format (the C locale's among them) carries seconds; the row
    // shows hours and minutes only.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // The separator goes with the seconds, so "HH:mm:ss" becomes "HH:mm" and "h:mm:ss AP" becomes
    // "h:mm AP".
    static const QRegularExpression seconds(QStringLiteral("[:.]?s{1,2}(\\.z+)?"));
    format.remove(seconds);
    // Converted to local time before the date is dropped, as the hour depends on both.
    return locale.toString(receivedAt.toLocalTime().time(), format.trimmed());
}

QColor MessageRowContent::headlineColor(bool darkScheme, const QColor &primary) const
{
    // Selection wins over unread, so a selected row keeps the caller's colour.
    if (isSelected || !isUnread)
        return primary;
    return darkScheme ? QColor::fromRgbF(0.4f, 0.7f, 1.0f) : QColor::fromRgbF(0.05f, 0.28f, 0.72f);
}

std::optional<MessageRowContent::PriorityMark> MessageRowContent::priorityMark() const
{
    if (!priority)
        return std::nullopt;
    QString raw = rawValue(*priority);
    // Needs a non-empty raw value; "high" gives "AI priority: High".
    raw[0] = raw[0].toUpper();
    const QString help = QStringLiteral("AI priority: ") + raw;
    if (*priority == AIPriority::high)
        return PriorityMark{QStringLiteral("exclamationmark.circle.fill"), true, help};
    // Other priorities share this icon and differ only in the help text.
    return PriorityMark{QStringLiteral("sparkles"), false, help};
}

MessageRowContent::MenuItem MessageRowContent::contextMenuItem() const
{
    // Offers the opposite of the row's present state.
    if (isUnread)
        return {QStringLiteral("Mark as Read"), QStringLiteral("envelope.open"), true};
    return {QStringLiteral("Mark as Unread"), QStringLiteral("envelope.badge"), false};
}

} // namespace pelmar
