// A reminder to follow up on a message at a time; one per message, identified like a
// snoozed record by the message's account and id.
#include "models/FollowUpReminder.h"

namespace pelmar {

QString FollowUpReminder::id() const
{
    return message.accountID + QLatin1Char('|') + message.id;
}

FollowUpReminder FollowUpReminder::fromJson(const json::ObjectReader &reader)
{
    FollowUpReminder record;
    record.message = reader.required<MailMessage>(u"message");
    record.remindAt = reader.required<Date>(u"remindAt");
    return record;
}

QJsonObject FollowUpReminder::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("message"), message)
        .set(QStringLiteral("remindAt"), remindAt)
        .object();
}

size_t qHash(const FollowUpReminder &record, size_t seed) noexcept
{
    return qHashMulti(seed, record.message, record.remindAt);
}

} // namespace pelmar
