// An outgoing message waiting for the time the user chose to send it.
// Every key is required when it is read back.
#pragma once

#include "models/OutgoingMessage.h"
#include "platform/Date.h"
#include "platform/JsonCodec.h"

namespace pelmar {

struct ScheduledMessage
{
    QUuid id;
    QString accountID;
    OutgoingMessage message;
    Date sendAt;
    Date createdAt;

    static ScheduledMessage fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const ScheduledMessage &, const ScheduledMessage &) = default;
};

} // namespace pelmar
