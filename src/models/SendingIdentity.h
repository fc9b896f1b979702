// A sender address that sends through the relay for one mail account, as the sending
// settings keep it; outgoing messages and drafts name it only by its address.
#pragma once

#include "platform/JsonCodec.h"

#include <QList>

namespace pelmar {

class UserDefaults;

struct SendingIdentity
{
    QString email;
    // The MailAccount.id whose inbox receives the replies.
    QString accountID;

    // The saved identities under "resendSendingIdentities", in stored order; none when
    // the key is absent or cannot be decoded. The standard user defaults when none given.
    static QList<SendingIdentity> all();
    static QList<SendingIdentity> all(const UserDefaults &defaults);

    static SendingIdentity fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const SendingIdentity &, const SendingIdentity &) = default;
};

size_t qHash(const SendingIdentity &identity, size_t seed = 0) noexcept;

} // namespace pelmar
