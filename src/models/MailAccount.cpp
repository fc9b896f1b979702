// One connected mail account as stored under the accounts key, with the one lenient
// rule of the data model: a missing or null "provider" reads as google.
#include "models/MailAccount.h"

namespace pelmar {

MailAccount MailAccount::fromJson(const json::ObjectReader &reader)
{
    MailAccount account;
    account.id = reader.required<QString>(u"id");
    account.email = reader.required<QString>(u"email");
    account.displayName = reader.required<QString>(u"displayName");
    account.unreadCount = reader.required<int>(u"unreadCount");
    account.isDemo = reader.required<bool>(u"isDemo");
    // Accounts stored before other providers existed carry no provider: they are Gmail.
    account.provider = reader.optional<MailProvider>(u"provider").value_or(MailProvider::google);
    return account;
}

QJsonObject MailAccount::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("email"), email)
        .set(QStringLiteral("displayName"), displayName)
        .set(QStringLiteral("unreadCount"), unreadCount)
        .set(QStringLiteral("isDemo"), isDemo)
        .set(QStringLiteral("provider"), provider)
        .object();
}

size_t qHash(const MailAccount &account, size_t seed) noexcept
{
    return qHashMulti(seed, account.id, account.email, account.displayName, account.unreadCount, account.isDemo,
                      int(account.provider));
}

} // namespace pelmar
