// Outside settings: the live environment, then the values CMake wrote into the
// generated build header. Nothing here holds a default client id, secret or key.
#include "platform/Configuration.h"

#include "PelmarBuildConfig.h"

namespace pelmar {

// Leaves `m_environment` unset, which makes environmentValue() read the live process environment
// on each call.
Configuration::Configuration() : m_buildTable(compiledBuildTable()) {}

// Passing a table cuts the process environment off completely: even an empty `environment` counts
// as given, so a name missing from it is absent and is not looked up in the real environment.
Configuration::Configuration(Table environment, Table buildTable)
    : m_environment(std::move(environment)), m_buildTable(std::move(buildTable))
{
}

// A variable that is set but empty comes back as an empty string, not as nullopt; only an unset
// one is absent.
std::optional<QString> Configuration::environmentValue(const QString &environmentName) const
{
    // Lets a setting without an environment name go straight to the build table through value().
    if (environmentName.isEmpty())
        return std::nullopt;
    if (m_environment) {
        auto it = m_environment->constFind(environmentName);
        if (it == m_environment->constEnd())
            return std::nullopt;
        return *it;
    }
    // Held in a local because both calls below use its raw pointer.
    const QByteArray name = environmentName.toLocal8Bit();
    // Asked separately because qEnvironmentVariable() returns a string without content for an
    // unset variable as well as for an empty one.
    if (!qEnvironmentVariableIsSet(name.constData()))
        return std::nullopt;
    return qEnvironmentVariable(name.constData());
}

// Unlike the environment, an empty entry here counts as absent, so a build option left blank reads
// as not configured.
std::optional<QString> Configuration::buildValue(const QString &buildKey) const
{
    auto it = m_buildTable.constFind(buildKey);
    if (it == m_buildTable.constEnd() || it->isEmpty())
        return std::nullopt;
    return *it;
}

// The environment wins whenever the variable is set. With the variable set to nothing and a build
// value of "abc", the result is the empty string, not "abc".
std::optional<QString> Configuration::value(const QString &environmentName, const QString &buildKey) const
{
    if (auto fromEnvironment = environmentValue(environmentName))
        return fromEnvironment;
    return buildValue(buildKey);
}

Configuration::Table Configuration::compiledBuildTable()
{
    // QStringLiteral needs each macro to expand to a string literal, so one that the build header
    // doesn't define fails the compile. The keys must match what callers pass as `buildKey`
    // exactly.
    return Table{
        {QStringLiteral("GoogleOAuthClientID"), QStringLiteral(PELMAR_BUILD_GOOGLE_OAUTH_CLIENT_ID)},
        {QStringLiteral("GoogleOAuthClientSecret"), QStringLiteral(PELMAR_BUILD_GOOGLE_OAUTH_CLIENT_SECRET)},
        {QStringLiteral("MicrosoftOAuthClientID"), QStringLiteral(PELMAR_BUILD_MICROSOFT_OAUTH_CLIENT_ID)},
        {QStringLiteral("MicrosoftOAuthTenant"), QStringLiteral(PELMAR_BUILD_MICROSOFT_OAUTH_TENANT)},
        {QStringLiteral("PelmarICloudPreferenceSyncEnabled"), QStringLiteral(PELMAR_BUILD_ICLOUD_PREFERENCE_SYNC_ENABLED)},
        {QStringLiteral("PelmarAccountServiceBaseURL"), QStringLiteral(PELMAR_BUILD_ACCOUNT_SERVICE_BASE_URL)},
        {QStringLiteral("PelmarAdminAPIBaseURL"), QStringLiteral(PELMAR_BUILD_ADMIN_API_BASE_URL)},
        {QStringLiteral("PelmarPreviewBuild"), QStringLiteral(PELMAR_BUILD_PREVIEW_BUILD)},
        {QStringLiteral("PelmarUpdatesURL"), QStringLiteral(PELMAR_BUILD_UPDATES_URL)},
        {QStringLiteral("PelmarUpdatesFeedURL"), QStringLiteral(PELMAR_BUILD_UPDATES_FEED_URL)},
    };
}

} // namespace pelmar
