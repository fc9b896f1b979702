// The owner's delegation set-up as the account service reports it: readiness, the hosted
// mailboxes and the pending invitations. Decoded only; time stamps stay the service's text.
#include "models/delegation/AdminSetupStatus.h"

namespace pelmar {

AdminHostedMailbox AdminHostedMailbox::fromJson(const json::ObjectReader &reader)
{
    return {reader.required<QString>(QLatin1StringView("id")), reader.required<QString>(QLatin1StringView("email"))};
}

QJsonObject AdminHostedMailbox::toJson() const
{
    return json::ObjectWriter().set(QStringLiteral("id"), id).set(QStringLiteral("email"), email).object();
}

// Works from status alone: expiresAt is not consulted, so an invitation past its expiry keeps its
// earlier line until the service reports "expired".
QString AdminInvitationStatus::title() const
{
    // This state says only that the mail provider took the message, not that the admin agreed.
    // Both it and "accepted" are compared as whole strings; a prefix test for "accepted" would
    // match this one as well, and the order of the checks would then matter.
    if (status == QLatin1String("accepted_by_email_provider"))
        return QStringLiteral("Email accepted for delivery");
    if (status == QLatin1String("accepted"))
        return QStringLiteral("Admin accepted invitation");
    if (status == QLatin1String("revoked"))
        return QStringLiteral("Invitation revoked");
    if (status == QLatin1String("expired"))
        return QStringLiteral("Invitation expired");
    // An empty status, or a known one in another letter case such as "Accepted", also ends here.
    return QStringLiteral("Email delivery unconfirmed");
}

AdminInvitationStatus AdminInvitationStatus::fromJson(const json::ObjectReader &reader)
{
    // Four QStrings filled by position: expiresAt comes before status, as in the struct, and a
    // swap would still compile.
    return {reader.required<QString>(QLatin1StringView("id")), reader.required<QString>(QLatin1StringView("email")),
            reader.required<QString>(QLatin1StringView("expiresAt")),
            reader.required<QString>(QLatin1StringView("status"))};
}

QJsonObject AdminInvitationStatus::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("email"), email)
        .set(QStringLiteral("expiresAt"), expiresAt)
        .set(QStringLiteral("status"), status)
        .object();
}

AdminSetupStatus AdminSetupStatus::fromJson(const json::ObjectReader &reader)
{
    AdminSetupStatus setup;
    setup.ready = reader.required<bool>(QLatin1StringView("ready"));
    // An unreported value stays distinct from false. Callers have to test the value and not just
    // the optional: one that holds false still converts to true in a condition.
    setup.securityReady = reader.optional<bool>(QLatin1StringView("securityReady"));
    setup.message = reader.required<QString>(QLatin1StringView("message"));
    setup.mailboxes = reader.required<QList<AdminHostedMailbox>>(QLatin1StringView("mailboxes"));
    setup.invitations = reader.required<QList<AdminInvitationStatus>>(QLatin1StringView("invitations"));
    return setup;
}

QJsonObject AdminSetupStatus::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("ready"), ready)
        .setOptional(QStringLiteral("securityReady"), securityReady)
        .set(QStringLiteral("message"), message)
        .set(QStringLiteral("mailboxes"), mailboxes)
        .set(QStringLiteral("invitations"), invitations)
        .object();
}

} // namespace pelmar
