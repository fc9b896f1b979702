// The user's sign-in with the Pelmar account service: e-mail, password and, once the service
// has issued one, a session token. Owns the record's JSON form in the secret store.
#include "models/account/PelmarCredentials.h"

namespace pelmar {

PelmarCredentials PelmarCredentials::fromJson(const json::ObjectReader &reader)
{
    PelmarCredentials credentials;
    credentials.email = reader.required<QString>(QLatin1StringView("email"));
    credentials.password = reader.required<QString>(QLatin1StringView("password"));
    credentials.sessionToken = reader.optional<QString>(QLatin1StringView("sessionToken"));
    return credentials;
}

QJsonObject PelmarCredentials::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("email"), email)
        .set(QStringLiteral("password"), password)
        .setOptional(QStringLiteral("sessionToken"), sessionToken)
        .object();
}

} // namespace pelmar
