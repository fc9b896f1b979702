// The OAuth client settings of Google sign-in, read from the environment or the build.
// Owns the rule that a placeholder client id ("YOUR_") means Google is not configured.
#include "models/GoogleOAuthConfiguration.h"

namespace pelmar {

std::optional<GoogleOAuthConfiguration> GoogleOAuthConfiguration::current(const Configuration &configuration)
{
    const std::optional<QString> clientID =
        configuration.value(QStringLiteral("GOOGLE_OAUTH_CLIENT_ID"), QStringLiteral("GoogleOAuthClientID"));
    if (!clientID)
        return std::nullopt;
    if (clientID->contains(QLatin1String("YOUR_"), Qt::CaseSensitive))
        return std::nullopt;
    const std::optional<QString> clientSecret = configuration.value(
        QStringLiteral("GOOGLE_OAUTH_CLIENT_SECRET"), QStringLiteral("GoogleOAuthClientSecret"));
    return GoogleOAuthConfiguration{*clientID, clientSecret};
}

} // namespace pelmar
