// Tests of the OAuth token's JSON form as the secret store keeps it.
// Cover the one optional key, the required "scope" and the exact date round trip.
#include "models/OAuthToken.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using pelmar::Date;
using pelmar::OAuthToken;
namespace json = pelmar::json;

TEST(OAuthToken, MinimalStoredTokenDecodesAndEncodesWithoutRefreshToken)
{
    // The smallest accepted token: an empty scope is fine as long as the key is present. Dates are
    // stored as seconds from the start of 2001 in UTC, so 0 becomes 2001-01-01 00:00.
    const auto token = json::decode<OAuthToken>(R"({"accessToken":"a","expiresAt":0,"scope":""})");
    EXPECT_EQ(token.accessToken, "a");
    EXPECT_FALSE(token.refreshToken.has_value());
    EXPECT_EQ(token.expiresAt.toQDateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(token.scope, "");

    const QJsonObject again = QJsonDocument::fromJson(json::encode(token)).object();
    EXPECT_FALSE(again.contains("refreshToken"));
    // QJsonObject::keys() returns sorted names, so the comparison does not depend on the order of
    // writing, and any extra key would fail it.
    EXPECT_EQ(again.keys(), (QStringList{"accessToken", "expiresAt", "scope"}));
}

TEST(OAuthToken, FullTokenRoundTripsExactly)
{
    OAuthToken token;
    token.accessToken = "ya29.x";
    token.refreshToken = "1//r";
    // Gives about 723456789.1123, a fraction with no exact binary form. Writing too few digits
    // would change the value and break the exact comparison below.
    token.expiresAt = Date::fromSecondsSinceReferenceDate(7.234567890123e8 + 0.1);
    token.scope = "https://www.googleapis.com/auth/gmail.modify";

    const QByteArray bytes = json::encode(token);
    // Reads the raw JSON to pin the stored key name, which a round trip alone would not reveal if
    // both directions were renamed.
    EXPECT_EQ(QJsonDocument::fromJson(bytes).object().value("refreshToken").toString(), "1//r");
    const auto back = json::decode<OAuthToken>(bytes);
    EXPECT_EQ(back.accessToken, token.accessToken);
    EXPECT_EQ(back.refreshToken, token.refreshToken);
    EXPECT_EQ(back.expiresAt, token.expiresAt);
    EXPECT_EQ(back.scope, token.scope);
}

TEST(OAuthToken, DecodingRules)
{
    struct Case {
        const char *name;
        const char *json;
        bool decodes;
    };
    // A null refresh token is treated like an absent one and unknown keys are skipped. The other
    // three keys are required, a number given as text is not converted, and input that is not JSON
    // raises the same DecodeError as a missing key.
    const Case cases[] = {
        {"null refresh token", R"({"accessToken":"a","refreshToken":null,"expiresAt":1,"scope":"s"})", true},
        {"unknown keys ignored", R"({"accessToken":"a","expiresAt":1,"scope":"s","idToken":"x"})", true},
        {"missing scope", R"({"accessToken":"a","expiresAt":1})", false},
        {"missing access token", R"({"expiresAt":1,"scope":"s"})", false},
        {"missing expiry", R"({"accessToken":"a","scope":"s"})", false},
        {"expiry as text", R"({"accessToken":"a","expiresAt":"1","scope":"s"})", false},
        {"not JSON", "accessToken=a", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.decodes)
            EXPECT_NO_THROW(json::decode<OAuthToken>(c.json));
        else
            EXPECT_THROW(json::decode<OAuthToken>(c.json), json::DecodeError);
    }
}
