// A message taken out of the inbox until its wake date; one record per message,
// identified by the message's account and id.
#include "models/SnoozedMessageRecord.h"

namespace pelmar {

QString SnoozedMessageRecord::id() const
{
    return message.accountID + QLatin1Char('|') + message.id;
}

SnoozedMessageRecord SnoozedMessageRecord::fromJson(const json::ObjectReader &reader)
{
    SnoozedMessageRecord record;
    record.message = reader.required<MailMessage>(u"message");
    record.wakeDate = reader.required<Date>(u"wakeDate");
    return record;
}

QJsonObject SnoozedMessageRecord::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("message"), message)
        .set(QStringLiteral("wakeDate"), wakeDate)
        .object();
}

size_t qHash(const SnoozedMessageRecord &record, size_t seed) noexcept
{
    return qHashMulti(seed, record.message, record.wakeDate);
}

} // namespace pelmar
