// The workspace of an open admin session: whose account it is and which of the owner's
// mailboxes the admin may see, in the service's order.
#pragma once

#include "models/delegation/AdminMailbox.h"

#include <QList>

#include <optional>

namespace pelmar {

struct AdminWorkspace
{
    QString membershipID;
    QString ownerID;
    QString ownerName;
    QList<AdminMailbox> mailboxes;

    // The first mailbox with that id.
    std::optional<AdminMailbox> mailbox(const QString &id) const;

    static AdminWorkspace fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const AdminWorkspace &, const AdminWorkspace &) = default;
};

} // namespace pelmar
