// The owner's delegation set-up as the account service reports it: readiness, the hosted
// mailboxes and the pending invitations. Decoded only; time stamps stay the service's text.
#pragma once

#include "platform/JsonCodec.h"

#include <QList>
#include <QString>

#include <optional>

namespace pelmar {

struct AdminHostedMailbox
{
    QString id;
    QString email;

    static AdminHostedMailbox fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
    friend bool operator==(const AdminHostedMailbox &, const AdminHostedMailbox &) = default;
};

struct AdminInvitationStatus
{
    QString id;
    QString email;
    QString expiresAt;
    QString status;

    // The owner's list line for `status`, compared exactly; unknown states read as
    // unconfirmed delivery rather than failing.
    QString title() const;

    static AdminInvitationStatus fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
    friend bool operator==(const AdminInvitationStatus &, const AdminInvitationStatus &) = default;
};

struct AdminSetupStatus
{
    bool ready = false;
    // None when the service does not report it.
    std::optional<bool> securityReady;
    QString message;
    QList<AdminHostedMailbox> mailboxes;
    QList<AdminInvitationStatus> invitations;

    static AdminSetupStatus fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

} // namespace pelmar
