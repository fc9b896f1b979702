// The OAuth client settings of Google sign-in, read from the environment or the build.
// Owns the rule that a placeholder client id ("YOUR_") means Google is not configured.
#pragma once

#include "platform/Configuration.h"

#include <QString>

#include <optional>

namespace pelmar {

struct GoogleOAuthConfiguration
{
    QString clientID;
    // Sent with token requests only when present and not empty.
    std::optional<QString> clientSecret;

    // Read afresh on every call, environment first. Nothing when the client id is not
    // set or holds "YOUR_"; an empty client id counts as set.
    static std::optional<GoogleOAuthConfiguration> current(const Configuration &configuration = Configuration());

    friend bool operator==(const GoogleOAuthConfiguration &, const GoogleOAuthConfiguration &) = default;
};

} // namespace pelmar
