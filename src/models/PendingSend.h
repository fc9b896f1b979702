// An outgoing message held on this machine during the undo period, or kept after a
// failed delivery with that failure's sentence.
#pragma once

#include "models/OutgoingMessage.h"
#include "platform/Date.h"
#include "platform/JsonCodec.h"

namespace pelmar {

struct PendingSend
{
    QUuid id;
    QString accountID;
    OutgoingMessage message;
    Date sendAt;
    Date createdAt;
    // While set, the queue leaves the send alone until the user retries it.
    std::optional<QString> deliveryError;
    // Written before the provider is asked to deliver and cleared by the outcome: found at
    // start, it says the process ended during a delivery that may have gone out.
    std::optional<Date> deliveryStartedAt;

    static PendingSend fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const PendingSend &, const PendingSend &) = default;
};

} // namespace pelmar
