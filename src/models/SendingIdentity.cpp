// A sender address that sends through the relay for one mail account, as the sending
// settings keep it; outgoing messages and drafts name it only by its address.
#include "models/SendingIdentity.h"

namespace pelmar {

SendingIdentity SendingIdentity::fromJson(const json::ObjectReader &reader)
{
    SendingIdentity identity;
    identity.email = reader.required<QString>(u"email");
    identity.accountID = reader.required<QString>(u"accountID");
    return identity;
}

QJsonObject SendingIdentity::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("email"), email)
        .set(QStringLiteral("accountID"), accountID)
        .object();
}

size_t qHash(const SendingIdentity &identity, size_t seed) noexcept
{
    return qHashMulti(seed, identity.email, identity.accountID);
}

} // namespace pelmar
