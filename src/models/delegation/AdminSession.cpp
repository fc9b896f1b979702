// An admin session the delegation service opened for one membership. The token lives in
// memory only; the expiry stays the service's text.
#include "models/delegation/AdminSession.h"

namespace pelmar {

AdminSession AdminSession::fromJson(const json::ObjectReader &reader)
{
    return AdminSession{reader.required<QString>(QLatin1StringView("token")),
                        reader.required<QString>(QLatin1StringView("membershipID")),
                        reader.required<QString>(QLatin1StringView("expiresAt"))};
}

QJsonObject AdminSession::toJson() const
{
    return QJsonObject{{QStringLiteral("token"), token},
                       {QStringLiteral("membershipID"), membershipID},
                       {QStringLiteral("expiresAt"), expiresAt}};
}

} // namespace pelmar
