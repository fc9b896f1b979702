// Configuration: the environment wins when present (even empty), build values fill in,
// empty build values count as absent, and nothing is cached.
#include "platform/Configuration.h"

#include <gtest/gtest.h>

using namespace pelmar;

namespace {
// Checks how a setting is looked up by an environment name and a build key. Most cases hand
// Configuration two explicit tables and compare the result, where no value and an empty value are
// different answers. A default-constructed Configuration is then used to follow changes of the
// process environment, and the compiled table is checked for its set of keys.
const QString googleEnv = QStringLiteral("GOOGLE_OAUTH_CLIENT_ID");
const QString googleKey = QStringLiteral("GoogleOAuthClientID");
} // namespace

TEST(PlatformConfiguration, EnvironmentFirstThenBuildValue)
{
    struct Case
    {
        const char *name;
        Configuration::Table environment;
        Configuration::Table build;
        // nullopt means that no value was found; QString() means that one was found and is empty.
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"both set: environment wins", {{googleEnv, "env-id"}}, {{googleKey, "build-id"}}, QStringLiteral("env-id")},
        {"empty environment still wins", {{googleEnv, ""}}, {{googleKey, "build-id"}}, QString()},
        {"environment absent", {}, {{googleKey, "build-id"}}, QStringLiteral("build-id")},
        {"empty build value is absent", {}, {{googleKey, ""}}, std::nullopt},
        {"neither", {}, {}, std::nullopt},
        {"values are not trimmed", {{googleEnv, "  id \n"}}, {}, QStringLiteral("  id \n")},
        {"other variables do not count", {{QStringLiteral("GOOGLE_OAUTH_CLIENT"), "x"}}, {}, std::nullopt},
    };
    for (const Case &c : cases) {
        const Configuration configuration(c.environment, c.build);
        const auto value = configuration.value(googleEnv, googleKey);
        EXPECT_EQ(value, c.expected) << c.name;
        if (c.expected) {
            // A null QString equals an empty one, so the comparison above can't tell them apart. A
            // value that was found must not be null.
            EXPECT_FALSE(value->isNull()) << c.name;
        }
    }

    const Configuration configuration({{googleEnv, "env"}}, {{QStringLiteral("PelmarUpdatesURL"), "https://u"}});
    // An empty environment name matches nothing, so the lookup goes on to the build table.
    EXPECT_EQ(configuration.value(QString(), QStringLiteral("PelmarUpdatesURL")), QStringLiteral("https://u"));
    EXPECT_EQ(configuration.buildValue(QStringLiteral("PelmarUpdatesURL")), QStringLiteral("https://u"));
    EXPECT_EQ(configuration.environmentValue(googleEnv), QStringLiteral("env"));
}

TEST(PlatformConfiguration, ReadsTheLiveEnvironmentOnEveryCall)
{
    // The one object is kept through all the changes below, so a value cached at construction or
    // at the first call would show.
    const Configuration configuration;
    const char *name = "PELMAR_TEST_CONFIGURATION_PROBE";
    // Clears a value that the test run may have inherited, which would break the first check.
    qunsetenv(name);
    EXPECT_FALSE(configuration.value(QString::fromLatin1(name), QStringLiteral("NoSuchKey")).has_value());
    qputenv(name, "first");
    EXPECT_EQ(configuration.value(QString::fromLatin1(name), QStringLiteral("NoSuchKey")), QStringLiteral("first"));
    qputenv(name, "");
    // Set but empty still counts as present; a missing value would not equal QString().
    EXPECT_EQ(configuration.value(QString::fromLatin1(name), QStringLiteral("NoSuchKey")), QString());
    // This also leaves the process environment without the probe for later tests.
    qunsetenv(name);
    EXPECT_FALSE(configuration.value(QString::fromLatin1(name), QStringLiteral("NoSuchKey")).has_value());
}

TEST(PlatformConfiguration, TheBuildTableNamesEveryKey)
{
    const Configuration::Table table = Configuration::compiledBuildTable();
    for (const char *key : {"GoogleOAuthClientID", "GoogleOAuthClientSecret", "MicrosoftOAuthClientID",
                            "MicrosoftOAuthTenant", "PelmarICloudPreferenceSyncEnabled", "PelmarAccountServiceBaseURL",
                            "PelmarAdminAPIBaseURL", "PelmarPreviewBuild", "PelmarUpdatesURL", "PelmarUpdatesFeedURL"})
        EXPECT_TRUE(table.contains(QString::fromLatin1(key))) << key;
    // The loop proves that these ten keys exist and the size rules out others, so a new key has to
    // be added to the list and the count together. The values are not looked at.
    EXPECT_EQ(table.size(), 10);
}
