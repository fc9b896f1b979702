// A sender address that sends through the relay for one mail account, as the sending
// settings keep it; outgoing messages and drafts name it only by its address.
#pragma once

#include "platform/JsonCodec.h"

namespace pelmar {

struct SendingIdentity
{
    QString email;
    // The MailAccount.id whose inbox receives the replies.
    QString accountID;

    static SendingIdentity fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const SendingIdentity &, const SendingIdentity &) = default;
};

size_t qHash(const SendingIdentity &identity, size_t seed = 0) noexcept;

} // namespace pelmar
