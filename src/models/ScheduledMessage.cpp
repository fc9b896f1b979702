// An outgoing message waiting for the time the user chose to send it.
// Every key is required when it is read back.
#include "models/ScheduledMessage.h"

namespace pelmar {

ScheduledMessage ScheduledMessage::fromJson(const json::ObjectReader &reader)
{
    ScheduledMessage scheduled;
    scheduled.id = reader.required<QUuid>(u"id");
    scheduled.accountID = reader.required<QString>(u"accountID");
    scheduled.message = reader.required<OutgoingMessage>(u"message");
    scheduled.sendAt = reader.required<Date>(u"sendAt");
    scheduled.createdAt = reader.required<Date>(u"createdAt");
    return scheduled;
}

QJsonObject ScheduledMessage::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("accountID"), accountID)
        .set(QStringLiteral("message"), message)
        .set(QStringLiteral("sendAt"), sendAt)
        .set(QStringLiteral("createdAt"), createdAt)
        .object();
}

} // namespace pelmar
