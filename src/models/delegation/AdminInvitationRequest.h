// An owner's admin invitation as sent to the account service, its per-mailbox grants and
// the service's receipt. The grant is also the element of a membership change.
#pragma once

#include "models/delegation/AdminMailboxAccess.h"
#include "platform/JsonCodec.h"

#include <QList>
#include <QString>

namespace pelmar {

struct AdminInvitationGrant
{
    QString mailboxID;
    AdminMailboxAccess level = AdminMailboxAccess::none;

    static AdminInvitationGrant fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
    friend bool operator==(const AdminInvitationGrant &, const AdminInvitationGrant &) = default;
};

struct AdminInvitationRequest
{
    // One invitation attempt: a retry of the same invitation sends the same value.
    QString requestID;
    QString adminEmail;
    QList<AdminInvitationGrant> permissions;

    static AdminInvitationRequest fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
    friend bool operator==(const AdminInvitationRequest &, const AdminInvitationRequest &) = default;
};

struct AdminInvitationReceipt
{
    QString invitationID;
    QString status;
    QString recipient;
    QString expiresAt;

    static AdminInvitationReceipt fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
    friend bool operator==(const AdminInvitationReceipt &, const AdminInvitationReceipt &) = default;
};

} // namespace pelmar
