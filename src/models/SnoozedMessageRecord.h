// A message taken out of the inbox until its wake date; one record per message,
// identified by the message's account and id.
#pragma once

#include "models/MailMessage.h"
#include "platform/Date.h"

namespace pelmar {

struct SnoozedMessageRecord
{
    MailMessage message;
    Date wakeDate;

    // message.accountID "|" message.id
    QString id() const;

    static SnoozedMessageRecord fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const SnoozedMessageRecord &, const SnoozedMessageRecord &) = default;
};

size_t qHash(const SnoozedMessageRecord &record, size_t seed = 0) noexcept;

} // namespace pelmar
