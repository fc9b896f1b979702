// One owner's workspace that an admin's e-mail address and password open: the element of
// the first sign-in step's answer. Its id goes back as "membershipID" to open the workspace.
#include "models/delegation/AdminWorkspaceChoice.h"

namespace pelmar {

AdminWorkspaceChoice AdminWorkspaceChoice::fromJson(const json::ObjectReader &reader)
{
    return AdminWorkspaceChoice{reader.required<QString>(QLatin1StringView("id")),
                                reader.required<QString>(QLatin1StringView("ownerName"))};
}

QJsonObject AdminWorkspaceChoice::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("ownerName"), ownerName}};
}

} // namespace pelmar
