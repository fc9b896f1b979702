// A reminder to follow up on a message at a time; one per message, identified like a
// snoozed record by the message's account and id.
#pragma once

#include "models/MailMessage.h"
#include "platform/Date.h"

namespace pelmar {

struct FollowUpReminder
{
    MailMessage message;
    Date remindAt;

    // message.accountID "|" message.id
    QString id() const;

    static FollowUpReminder fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const FollowUpReminder &, const FollowUpReminder &) = default;
};

size_t qHash(const FollowUpReminder &reminder, size_t seed = 0) noexcept;

} // namespace pelmar
