// One owner's workspace that an admin's e-mail address and password open: the element of
// the first sign-in step's answer. Its id goes back as "membershipID" to open the workspace.
#pragma once

#include "platform/JsonCodec.h"

namespace pelmar {

struct AdminWorkspaceChoice
{
    QString id;
    QString ownerName;

    static AdminWorkspaceChoice fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const AdminWorkspaceChoice &, const AdminWorkspaceChoice &) = default;
};

} // namespace pelmar
