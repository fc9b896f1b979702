// Tests of the redirect URL reader of the OAuth sign-ins.
// One table over the outcomes: the values, an empty map, or a refused redirect.
#include "support/signin/OAuthCallbackParser.h"

#include <gtest/gtest.h>

#include <optional>

using pelmar::OAuthCallbackParser;
using Values = QMap<QString, QString>;

TEST(OAuthCallbackParser, TableOfRedirects)
{
    struct Case {
        const char *url;
        // No value means a refused redirect, which differs from an empty map: that is a URL
        // without parameters.
        std::optional<Values> expected;
    };
    // A name that occurs twice refuses the whole URL. Names are compared after decoding, so
    // "st%61te" repeats "state", but case counts. An empty piece is an entry with an empty name,
    // so "&&" passes once while "&&&" repeats that name. Each piece splits at its first equals
    // sign, a plus stays a plus, and the fragment is ignored.
    const Case cases[] = {
        {"http://127.0.0.1:5000/oauth2redirect?code=abc&state=XYZ",
         Values{{"code", "abc"}, {"state", "XYZ"}}},
        {"http://127.0.0.1:5000/oauth2redirect?code=a&state=s&code=b", std::nullopt},
        {"http://127.0.0.1:5000/oauth2redirect?code", Values{{"code", ""}}},
        {"http://127.0.0.1:5000/oauth2redirect?code=", Values{{"code", ""}}},
        {"http://127.0.0.1:5000/oauth2redirect", Values{}},
        {"http://127.0.0.1:5000/oauth2redirect?", Values{}},
        {"http://localhost:5000/?state=a&STATE=b", Values{{"state", "a"}, {"STATE", "b"}}},
        {"http://localhost:5000/?v=a+b&w=a%20b", Values{{"v", "a+b"}, {"w", "a b"}}},
        {"http://localhost:5000/?v=a%2Bb%26c%3Dd", Values{{"v", "a+b&c=d"}}},
        {"http://localhost:5000/?v=%C3%A9", Values{{"v", QString::fromUtf8("é")}}},
        {"http://localhost:5000/?a=1&&b=2", Values{{"a", "1"}, {"", ""}, {"b", "2"}}},
        {"http://localhost:5000/?a=1&&&b=2", std::nullopt},
        {"http://localhost:5000/?v=x=y", Values{{"v", "x=y"}}},
        {"http://localhost:5000/?st%61te=1&state=2", std::nullopt},
        {"http://localhost:5000/?code=c#state=s", Values{{"code", "c"}}},
    };
    for (const Case &c : cases) {
        // Adds the URL to any failure, since all cases share one test.
        SCOPED_TRACE(c.url);
        EXPECT_EQ(OAuthCallbackParser::uniqueValues(QUrl(QString::fromUtf8(c.url))), c.expected);
    }
}

TEST(OAuthCallbackParser, InvalidUrlGivesEmptyMap)
{
    const auto values = OAuthCallbackParser::uniqueValues(QUrl());
    // Reading through an empty optional would be undefined, so the test must stop here.
    ASSERT_TRUE(values.has_value());
    EXPECT_TRUE(values->isEmpty());
}
