// Tests of the form body writer used by the OAuth token requests.
// Cover ordering, the escape set and the UTF-8 form of non-ASCII text.
#include "support/signin/FormURLEncoder.h"

#include <gtest/gtest.h>

using pelmar::FormURLEncoder;

TEST(OAuthFormEncoder, SortsPairsByName)
{
    // The names go in as scope, client_id, grant_type and come out alphabetically, so the order in
    // which a caller lists its pairs has no effect on the body.
    const QByteArray body = FormURLEncoder::encode(
        {{"scope", "a"}, {"client_id", "b"}, {"grant_type", "c"}});
    EXPECT_EQ(body, QByteArray("client_id=b&grant_type=c&scope=a"));
}

TEST(OAuthFormEncoder, EmptyMapGivesEmptyBody)
{
    EXPECT_TRUE(FormURLEncoder::encode({}).isEmpty());
}

TEST(OAuthFormEncoder, EscapesEverythingOutsideTheUnreservedSet)
{
    struct Case {
        QString value;
        QByteArray expected;
    };
    // A space becomes %20, so a bare plus sign never stands for one, and a literal plus becomes
    // %2B. Text beyond ASCII is escaped byte by byte: é is the two UTF-8 bytes C3 A9, € the three
    // bytes E2 82 AC.
    const Case cases[] = {
        {"a b", "a%20b"},
        {"+/:=&*", "%2B%2F%3A%3D%26%2A"},
        {"AZaz09-._~", "AZaz09-._~"},
        {QString::fromUtf8("é"), "%C3%A9"},
        {QString::fromUtf8("€"), "%E2%82%AC"},
        {"", ""},
        {"100%", "100%25"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        EXPECT_EQ(FormURLEncoder::encode({{"v", c.value}}), QByteArray("v=") + c.expected);
    }
}

TEST(OAuthFormEncoder, RedirectUrlValueHoldsNoBareSlashOrColon)
{
    const QByteArray body =
        FormURLEncoder::encode({{"redirect_uri", "http://127.0.0.1:51234/oauth2redirect"}});
    EXPECT_EQ(body, QByteArray("redirect_uri=http%3A%2F%2F127.0.0.1%3A51234%2Foauth2redirect"));
    EXPECT_FALSE(body.contains('/'));
    EXPECT_FALSE(body.contains(':'));
}

TEST(OAuthFormEncoder, NamesAreEscapedToo)
{
    EXPECT_EQ(FormURLEncoder::encode({{"a b", "c"}}), QByteArray("a%20b=c"));
}

TEST(OAuthFormEncoder, TextWithoutUtf8FormIsWrittenEmpty)
{
    // Half of a surrogate pair has no UTF-8 form. The pair keeps its name and equals sign, and
    // only the value comes out empty.
    const QString loneSurrogate(QChar(0xD800));
    EXPECT_EQ(FormURLEncoder::encode({{"v", loneSurrogate}}), QByteArray("v="));
}

TEST(OAuthFormEncoder, AllowedSetIsTheSixtySixUnreservedCharacters)
{
    const QByteArray &set = FormURLEncoder::allowedCharacters();
    // 26 capitals, 26 small letters, 10 digits and 4 marks make 66. The loop below looks at ASCII
    // only; the size also rules out repeated entries and bytes from 128 up.
    EXPECT_EQ(set.size(), 66);
    for (int c = 0; c < 128; ++c) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
            || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        EXPECT_EQ(set.contains(char(c)), unreserved) << c;
    }
}
