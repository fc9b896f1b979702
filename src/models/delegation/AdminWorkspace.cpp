// The workspace of an open admin session: whose account it is and which of the owner's
// mailboxes the admin may see, in the service's order.
#include "models/delegation/AdminWorkspace.h"

namespace pelmar {

std::optional<AdminMailbox> AdminWorkspace::mailbox(const QString &id) const
{
    for (const AdminMailbox &candidate : mailboxes) {
        if (candidate.id == id)
            return candidate;
    }
    return std::nullopt;
}

AdminWorkspace AdminWorkspace::fromJson(const json::ObjectReader &reader)
{
    return AdminWorkspace{reader.required<QString>(QLatin1StringView("membershipID")),
                          reader.required<QString>(QLatin1StringView("ownerID")),
                          reader.required<QString>(QLatin1StringView("ownerName")),
                          reader.required<QList<AdminMailbox>>(QLatin1StringView("mailboxes"))};
}

QJsonObject AdminWorkspace::toJson() const
{
    return QJsonObject{{QStringLiteral("membershipID"), membershipID},
                       {QStringLiteral("ownerID"), ownerID},
                       {QStringLiteral("ownerName"), ownerName},
                       {QStringLiteral("mailboxes"), json::toJsonValue(mailboxes)}};
}

} // namespace pelmar
