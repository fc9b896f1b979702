// An owner's admin invitation as sent to the account service, its per-mailbox grants and
// the service's receipt. The grant is also the element of a membership change.
#include "models/delegation/AdminInvitationRequest.h"

namespace pelmar {

AdminInvitationGrant AdminInvitationGrant::fromJson(const json::ObjectReader &reader)
{
    // The braces fill the fields by position, so this order must follow the header's. "level" is
    // required: the header's default of none does not stand in for a missing key.
    return {reader.required<QString>(QLatin1StringView("mailboxID")),
            reader.required<AdminMailboxAccess>(QLatin1StringView("level"))};
}

QJsonObject AdminInvitationGrant::toJson() const
{
    // A level of none is written out like the others, because fromJson() requires the key.
    return json::ObjectWriter().set(QStringLiteral("mailboxID"), mailboxID).set(QStringLiteral("level"), level).object();
}

AdminInvitationRequest AdminInvitationRequest::fromJson(const json::ObjectReader &reader)
{
    // The first two values are both texts, so swapping them would still compile and put the
    // address in requestID.
    return {reader.required<QString>(QLatin1StringView("requestID")),
            reader.required<QString>(QLatin1StringView("adminEmail")),
            reader.required<QList<AdminInvitationGrant>>(QLatin1StringView("permissions"))};
}

QJsonObject AdminInvitationRequest::toJson() const
{
    // requestID is written as held, not generated here, so encoding the same request again for a
    // retry repeats it.
    return json::ObjectWriter()
        .set(QStringLiteral("requestID"), requestID)
        .set(QStringLiteral("adminEmail"), adminEmail)
        .set(QStringLiteral("permissions"), permissions)
        .object();
}

AdminInvitationReceipt AdminInvitationReceipt::fromJson(const json::ObjectReader &reader)
{
    // Status and expiry stay plain text, so an unfamiliar status or date form is not rejected
    // here.
    return {reader.required<QString>(QLatin1StringView("invitationID")),
            reader.required<QString>(QLatin1StringView("status")),
            reader.required<QString>(QLatin1StringView("recipient")),
            reader.required<QString>(QLatin1StringView("expiresAt"))};
}

QJsonObject AdminInvitationReceipt::toJson() const
{
    // These keys must stay matched with the four that fromJson() requires.
    return json::ObjectWriter()
        .set(QStringLiteral("invitationID"), invitationID)
        .set(QStringLiteral("status"), status)
        .set(QStringLiteral("recipient"), recipient)
        .set(QStringLiteral("expiresAt"), expiresAt)
        .object();
}

} // namespace pelmar
