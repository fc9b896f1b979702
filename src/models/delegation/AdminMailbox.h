// One of the owner's mailboxes delegated to the admin, with the admin's level on it.
// Its id is the mailbox segment of the delegation service's paths.
#pragma once

#include "models/delegation/AdminMailboxAccess.h"

namespace pelmar {

struct AdminMailbox
{
    QString id;
    QString email;
    // Any text outside the four levels fails the whole answer that carries it.
    AdminMailboxAccess level = AdminMailboxAccess::none;

    static AdminMailbox fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const AdminMailbox &, const AdminMailbox &) = default;
};

} // namespace pelmar
