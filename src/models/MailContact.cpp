// An address in one account's contact book, learned from mail or entered by the user,
// and the form the composer puts into a recipient field.
#include "models/MailContact.h"

#include "models/MailAddressFormat.h"

namespace pelmar {

QString MailContact::id() const
{
    return accountID + QLatin1Char('|') + email.toLower();
}

QString MailContact::formattedAddress() const
{
    const QString trimmedName = name.trimmed();
    // A name that is only the address again adds nothing.
    if (trimmedName.isEmpty() || trimmedName.compare(email, Qt::CaseInsensitive) == 0)
        return formatMailbox(QString(), email);
    return formatMailbox(trimmedName, email);
}

MailContact MailContact::fromJson(const json::ObjectReader &reader)
{
    MailContact contact;
    contact.accountID = reader.required<QString>(u"accountID");
    contact.name = reader.required<QString>(u"name");
    contact.email = reader.required<QString>(u"email");
    contact.lastUsedAt = reader.required<Date>(u"lastUsedAt");
    return contact;
}

QJsonObject MailContact::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("accountID"), accountID)
        .set(QStringLiteral("name"), name)
        .set(QStringLiteral("email"), email)
        .set(QStringLiteral("lastUsedAt"), lastUsedAt)
        .object();
}

size_t qHash(const MailContact &contact, size_t seed) noexcept
{
    return qHashMulti(seed, contact.accountID, contact.name, contact.email, contact.lastUsedAt);
}

} // namespace pelmar
