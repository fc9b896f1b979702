// An address in one account's contact book, learned from mail or entered by the user,
// and the form the composer puts into a recipient field.
#pragma once

#include "platform/Date.h"
#include "platform/JsonCodec.h"

namespace pelmar {

struct MailContact
{
    QString accountID;
    QString name;
    QString email;
    Date lastUsedAt;

    // accountID "|" lower-cased email: letter case of the address never makes two contacts.
    QString id() const;
    QString formattedAddress() const;

    static MailContact fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const MailContact &, const MailContact &) = default;
};

size_t qHash(const MailContact &contact, size_t seed = 0) noexcept;

} // namespace pelmar
