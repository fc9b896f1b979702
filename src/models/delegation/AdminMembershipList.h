// The owner's admins as the account service lists them: the memberships and a flat list of
// (membership, mailbox, level) entries. Decoded only; the permission keys are snake case.
#pragma once

#include "models/delegation/AdminMailboxAccess.h"
#include "platform/JsonCodec.h"

#include <QList>
#include <QMap>
#include <QString>

namespace pelmar {

struct AdminMembership
{
    QString id;
    QString email;
    QString status;

    static AdminMembership fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
    friend bool operator==(const AdminMembership &, const AdminMembership &) = default;
};

// Members bear the wire names, as the readers of the flat list expect them.
struct AdminMembershipPermission
{
    QString membership_id;
    QString mailbox_id;
    AdminMailboxAccess access_level = AdminMailboxAccess::none;

    static AdminMembershipPermission fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
    friend bool operator==(const AdminMembershipPermission &, const AdminMembershipPermission &) = default;
};

struct AdminMembershipList
{
    QList<AdminMembership> memberships;
    QList<AdminMembershipPermission> permissions;

    static AdminMembershipList fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

} // namespace pelmar
