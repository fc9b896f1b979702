// The owner's admins as the account service lists them: the memberships and a flat list of
// (membership, mailbox, level) entries. Decoded only; the permission keys are snake case.
#include "models/delegation/AdminMembershipList.h"

namespace pelmar {

AdminMembership AdminMembership::fromJson(const json::ObjectReader &reader)
{
    // The values fill the struct by position, in the order its members are declared. All three are
    // QString, so reordering the members without reordering this list still compiles and puts,
    // say, the email into id.
    return {reader.required<QString>(QLatin1StringView("id")), reader.required<QString>(QLatin1StringView("email")),
            reader.required<QString>(QLatin1StringView("status"))};
}

QJsonObject AdminMembership::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("email"), email)
        .set(QStringLiteral("status"), status)
        .object();
}

AdminMembershipPermission AdminMembershipPermission::fromJson(const json::ObjectReader &reader)
{
    // Position matters here too: the first two values are both QString, and the compiler would not
    // notice if they were swapped.
    return {reader.required<QString>(QLatin1StringView("membership_id")),
            reader.required<QString>(QLatin1StringView("mailbox_id")),
            reader.required<AdminMailboxAccess>(QLatin1StringView("access_level"))};
}

QJsonObject AdminMembershipPermission::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("membership_id"), membership_id)
        .set(QStringLiteral("mailbox_id"), mailbox_id)
        .set(QStringLiteral("access_level"), access_level)
        .object();
}

AdminMembershipList AdminMembershipList::fromJson(const json::ObjectReader &reader)
{
    // The two lists are read independently, and nothing here checks that a permission's
    // membership_id matches an id in memberships. Code that joins them has to cope with an entry
    // that finds no partner.
    return {reader.required<QList<AdminMembership>>(QLatin1StringView("memberships")),
            reader.required<QList<AdminMembershipPermission>>(QLatin1StringView("permissions"))};
}

QJsonObject AdminMembershipList::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("memberships"), memberships)
        .set(QStringLiteral("permissions"), permissions)
        .object();
}

} // namespace pelmar
