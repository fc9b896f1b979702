// The user's sign-in with the Pelmar account service: e-mail, password and, once the service
// has issued one, a session token. Owns the record's JSON form in the secret store.
#pragma once

#include "platform/JsonCodec.h"

#include <QString>

#include <optional>

namespace pelmar {

// Holds secrets: never log, show or write it anywhere but the secret store.
struct PelmarCredentials
{
    QString email;
    // The empty text once the service has issued a session token: the token takes its place.
    QString password;
    std::optional<QString> sessionToken;

    // A token that is present and not empty; an empty one counts as none on the wire.
    bool hasUsableSessionToken() const { return sessionToken && !sessionToken->isEmpty(); }

    // "email" and "password" are required texts; a missing or null "sessionToken" reads as
    // none; other keys are ignored.
    static PelmarCredentials fromJson(const json::ObjectReader &reader);
    // "sessionToken" is left out when absent, never written as null.
    QJsonObject toJson() const;
};

} // namespace pelmar
