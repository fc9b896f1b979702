// One of the owner's mailboxes delegated to the admin, with the admin's level on it.
// Its id is the mailbox segment of the delegation service's paths.
#include "models/delegation/AdminMailbox.h"

namespace pelmar {

AdminMailbox AdminMailbox::fromJson(const json::ObjectReader &reader)
{
    return AdminMailbox{reader.required<QString>(QLatin1StringView("id")),
                        reader.required<QString>(QLatin1StringView("email")),
                        reader.required<AdminMailboxAccess>(QLatin1StringView("level"))};
}

QJsonObject AdminMailbox::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("email"), email},
                       {QStringLiteral("level"), rawValue(level)}};
}

} // namespace pelmar
