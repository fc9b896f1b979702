// The OAuth client settings of Microsoft 365 sign-in, read from the environment or the build.
// Owns the rules that an empty or placeholder client id means not configured and the tenant defaults to "common".
#pragma once

#include "platform/Configuration.h"

#include <QString>

#include <optional>

namespace pelmar {

struct MicrosoftOAuthConfiguration
{
    QString clientID;
    // The first path segment of the identity platform's endpoints.
    QString tenant;

    static inline const QString defaultTenant = QStringLiteral("common");

    // Read afresh on every call, environment first. Nothing when the client id is not
    // set, empty or holds "YOUR_".
    static std::optional<MicrosoftOAuthConfiguration> current(const Configuration &configuration = Configuration());

    friend bool operator==(const MicrosoftOAuthConfiguration &, const MicrosoftOAuthConfiguration &) = default;
};

} // namespace pelmar
