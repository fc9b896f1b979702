// An outgoing message held on this machine during the undo period, or kept after a
// failed delivery with that failure's sentence.
#include "models/PendingSend.h"

namespace pelmar {

PendingSend PendingSend::fromJson(const json::ObjectReader &reader)
{
    PendingSend send;
    send.id = reader.required<QUuid>(u"id");
    send.accountID = reader.required<QString>(u"accountID");
    send.message = reader.required<OutgoingMessage>(u"message");
    send.sendAt = reader.required<Date>(u"sendAt");
    send.createdAt = reader.required<Date>(u"createdAt");
    send.deliveryError = reader.optional<QString>(u"deliveryError");
    send.deliveryStartedAt = reader.optional<Date>(u"deliveryStartedAt");
    return send;
}

QJsonObject PendingSend::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("accountID"), accountID)
        .set(QStringLiteral("message"), message)
        .set(QStringLiteral("sendAt"), sendAt)
        .set(QStringLiteral("createdAt"), createdAt)
        .setOptional(QStringLiteral("deliveryError"), deliveryError)
        .setOptional(QStringLiteral("deliveryStartedAt"), deliveryStartedAt)
        .object();
}

} // namespace pelmar
