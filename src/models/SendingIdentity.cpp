// A sender address that sends through the relay for one mail account, as the sending
// settings keep it; outgoing messages and drafts name it only by its address.
#include "models/SendingIdentity.h"

#include "platform/UserDefaults.h"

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

QList<SendingIdentity> SendingIdentity::all()
{
    return all(UserDefaults::standard());
}

QList<SendingIdentity> SendingIdentity::all(const UserDefaults &defaults)
{
    const std::optional<QByteArray> data = defaults.data(QStringLiteral("resendSendingIdentities"));
    if (!data)
        return {};
    try {
        return json::decode<QList<SendingIdentity>>(*data);
    } catch (const Error &) {
        return {};
    }
}

size_t qHash(const SendingIdentity &identity, size_t seed) noexcept
{
    return qHashMulti(seed, identity.email, identity.accountID);
}

} // namespace pelmar
