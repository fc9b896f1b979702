// One connected mail account as stored under the accounts key, with the one lenient
// rule of the data model: a missing or null "provider" reads as google.
#pragma once

#include "models/MailProvider.h"
#include "platform/JsonCodec.h"

namespace pelmar {

struct MailAccount
{
    QString id;
    QString email;
    QString displayName;
    int unreadCount = 0;
    bool isDemo = false;
    MailProvider provider = MailProvider::google;

    static MailAccount fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const MailAccount &, const MailAccount &) = default;
};

size_t qHash(const MailAccount &account, size_t seed = 0) noexcept;

} // namespace pelmar
