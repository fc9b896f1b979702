// Tests of the Google and Microsoft OAuth client settings.
// One table over the rules: environment first even when empty, "YOUR_", and the tenant default.
#include "models/GoogleOAuthConfiguration.h"
#include "models/MicrosoftOAuthConfiguration.h"

#include <gtest/gtest.h>

using pelmar::Configuration;
using pelmar::GoogleOAuthConfiguration;
using pelmar::MicrosoftOAuthConfiguration;
using Table = Configuration::Table;

TEST(OAuthConfiguration, GoogleRules)
{
    struct Case {
        const char *name;
        // The two tables use different key names for the same setting: upper case with underscores
        // here, the compact mixed-case form in the build table.
        Table environment;
        Table build;
        // An empty optional means not configured, which differs from a configuration holding empty
        // strings.
        std::optional<GoogleOAuthConfiguration> expected;
    };
    // Each key is looked up on its own, and a present environment entry hides the build entry even
    // when empty: "" beats "b" for the id and "build-secret" for the secret. The placeholder test
    // is case-sensitive, matches anywhere in the id, and applies to the id but not the secret.
    const Case cases[] = {
        {"neither set", {}, {}, std::nullopt},
        {"environment wins", {{"GOOGLE_OAUTH_CLIENT_ID", "env-id"}}, {{"GoogleOAuthClientID", "build-id"}},
         GoogleOAuthConfiguration{"env-id", std::nullopt}},
        {"build value", {}, {{"GoogleOAuthClientID", "build-id"}, {"GoogleOAuthClientSecret", "s"}},
         GoogleOAuthConfiguration{"build-id", "s"}},
        {"empty environment id counts as set", {{"GOOGLE_OAUTH_CLIENT_ID", ""}}, {{"GoogleOAuthClientID", "b"}},
         GoogleOAuthConfiguration{"", std::nullopt}},
        {"placeholder at start", {{"GOOGLE_OAUTH_CLIENT_ID", "YOUR_CLIENT_ID"}}, {}, std::nullopt},
        {"placeholder after prefix", {{"GOOGLE_OAUTH_CLIENT_ID", "123-YOUR_ID.apps"}}, {}, std::nullopt},
        {"lower-case letters accepted", {{"GOOGLE_OAUTH_CLIENT_ID", "your_id"}}, {},
         GoogleOAuthConfiguration{"your_id", std::nullopt}},
        {"placeholder in build value", {}, {{"GoogleOAuthClientID", "YOUR_"}}, std::nullopt},
        {"empty secret kept", {{"GOOGLE_OAUTH_CLIENT_ID", "id"}, {"GOOGLE_OAUTH_CLIENT_SECRET", ""}},
         {{"GoogleOAuthClientSecret", "build-secret"}}, GoogleOAuthConfiguration{"id", ""}},
        {"secret not tested for placeholder", {{"GOOGLE_OAUTH_CLIENT_ID", "id"}, {"GOOGLE_OAUTH_CLIENT_SECRET", "YOUR_S"}},
         {}, GoogleOAuthConfiguration{"id", "YOUR_S"}},
        {"values not trimmed", {{"GOOGLE_OAUTH_CLIENT_ID", " id "}}, {}, GoogleOAuthConfiguration{" id ", std::nullopt}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Passing both tables in keeps these cases independent of the process environment.
        EXPECT_EQ(GoogleOAuthConfiguration::current(Configuration(c.environment, c.build)), c.expected);
    }
}

TEST(OAuthConfiguration, MicrosoftRules)
{
    struct Case {
        const char *name;
        Table environment;
        Table build;
        std::optional<MicrosoftOAuthConfiguration> expected;
    };
    // An empty id means not configured here, whereas Google's rules return a configuration with an
    // empty id. The empty environment entry still hides "build-id". The tenant is taken from the
    // environment, then the build table, then "common"; an empty environment tenant stays "" and
    // reaches neither "contoso" nor the default.
    const Case cases[] = {
        {"neither set", {}, {}, std::nullopt},
        {"empty environment id is not configured, build not consulted", {{"MICROSOFT_OAUTH_CLIENT_ID", ""}},
         {{"MicrosoftOAuthClientID", "build-id"}}, std::nullopt},
        {"environment wins", {{"MICROSOFT_OAUTH_CLIENT_ID", "env-id"}}, {{"MicrosoftOAuthClientID", "build-id"}},
         MicrosoftOAuthConfiguration{"env-id", "common"}},
        {"build id, default tenant", {}, {{"MicrosoftOAuthClientID", "build-id"}},
         MicrosoftOAuthConfiguration{"build-id", "common"}},
        {"placeholder", {{"MICROSOFT_OAUTH_CLIENT_ID", "x-YOUR_APP"}}, {}, std::nullopt},
        {"lower-case letters accepted", {{"MICROSOFT_OAUTH_CLIENT_ID", "your_app"}}, {},
         MicrosoftOAuthConfiguration{"your_app", "common"}},
        {"empty tenant in environment", {{"MICROSOFT_OAUTH_CLIENT_ID", "id"}, {"MICROSOFT_OAUTH_TENANT", ""}},
         {{"MicrosoftOAuthTenant", "contoso"}}, MicrosoftOAuthConfiguration{"id", ""}},
        {"build tenant", {{"MICROSOFT_OAUTH_CLIENT_ID", "id"}}, {{"MicrosoftOAuthTenant", "contoso"}},
         MicrosoftOAuthConfiguration{"id", "contoso"}},
        {"environment tenant wins", {{"MICROSOFT_OAUTH_CLIENT_ID", "id"}, {"MICROSOFT_OAUTH_TENANT", "org"}},
         {{"MicrosoftOAuthTenant", "contoso"}}, MicrosoftOAuthConfiguration{"id", "org"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MicrosoftOAuthConfiguration::current(Configuration(c.environment, c.build)), c.expected);
    }
}

TEST(OAuthConfiguration, ReadOnEveryUseFromTheLiveEnvironment)
{
    // Calls without an argument read the process environment. Changing the variable between two
    // calls must change the result, so nothing may be cached from the first.
    qputenv("MICROSOFT_OAUTH_CLIENT_ID", "first");
    // Dereferences the optional directly, which requires a usable id; the value set just above
    // provides it.
    EXPECT_EQ(MicrosoftOAuthConfiguration::current()->clientID, "first");
    qputenv("MICROSOFT_OAUTH_CLIENT_ID", "second");
    EXPECT_EQ(MicrosoftOAuthConfiguration::current()->clientID, "second");
    // The variable belongs to the whole process, so it is removed to keep it out of tests that run
    // later.
    qunsetenv("MICROSOFT_OAUTH_CLIENT_ID");
}
