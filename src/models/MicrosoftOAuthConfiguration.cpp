// The OAuth client settings of Microsoft 365 sign-in, read from the environment or the build.
// Owns the rules that an empty or placeholder client id means not configured and the tenant defaults to "common".
#include "models/MicrosoftOAuthConfiguration.h"

namespace pelmar {

std::optional<MicrosoftOAuthConfiguration> MicrosoftOAuthConfiguration::current(const Configuration &configuration)
{
    const std::optional<QString> clientID = configuration.value(QStringLiteral("MICROSOFT_OAUTH_CLIENT_ID"),
                                                                QStringLiteral("MicrosoftOAuthClientID"));
    if (!clientID || clientID->isEmpty())
        return std::nullopt;
    if (clientID->contains(QLatin1String("YOUR_"), Qt::CaseSensitive))
        return std::nullopt;
    const QString tenant =
        configuration.value(QStringLiteral("MICROSOFT_OAUTH_TENANT"), QStringLiteral("MicrosoftOAuthTenant"))
            .value_or(defaultTenant);
    return MicrosoftOAuthConfiguration{*clientID, tenant};
}

} // namespace pelmar
