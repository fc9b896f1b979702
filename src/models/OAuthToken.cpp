// What a Google or Microsoft 365 sign-in or refresh produces, and its JSON form in the secret store.
// Owns the token's fields and the rule that only "refreshToken" may be missing.
#include "models/OAuthToken.h"

namespace pelmar {

OAuthToken OAuthToken::fromJson(const json::ObjectReader &reader)
{
    OAuthToken token;
    token.accessToken = reader.required<QString>(u"accessToken");
    token.refreshToken = reader.optional<QString>(u"refreshToken");
    token.expiresAt = reader.required<Date>(u"expiresAt");
    token.scope = reader.required<QString>(u"scope");
    return token;
}

QJsonObject OAuthToken::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("accessToken"), accessToken)
        .setOptional(QStringLiteral("refreshToken"), refreshToken)
        .set(QStringLiteral("expiresAt"), expiresAt)
        .set(QStringLiteral("scope"), scope)
        .object();
}

} // namespace pelmar
