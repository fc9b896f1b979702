// What a Google or Microsoft 365 sign-in or refresh produces, and its JSON form in the secret store.
// Owns the token's fields and the rule that only "refreshToken" may be missing.
#pragma once

#include "platform/Date.h"
#include "platform/JsonCodec.h"

#include <QString>

#include <optional>

namespace pelmar {

// Holds secrets: never log, show or write it anywhere but the secret store.
struct OAuthToken
{
    QString accessToken;
    std::optional<QString> refreshToken;
    // When the answer was handled plus its lifetime, with no margin; each user of the
    // token decides how early to refresh.
    Date expiresAt;
    // Space-separated, as the provider wrote it; empty when it named none.
    QString scope;

    static OAuthToken fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

} // namespace pelmar
