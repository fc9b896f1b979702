// Tests of the PKCE verifier and S256 challenge.
// The RFC 7636 appendix B pair pins the hash and the unpadded base64url form.
#include "support/signin/PKCE.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using pelmar::PKCE;

TEST(OAuthPkce, ChallengeOfRfc7636AppendixBVerifier)
{
    EXPECT_EQ(PKCE::challenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

TEST(OAuthPkce, VerifiersAreFreshUnpaddedBase64Url)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    const QString first = PKCE::verifier();
    const QString second = PKCE::verifier();
    EXPECT_NE(first, second);
    for (const QString &v : {first, second, PKCE::challenge(first), PKCE::challenge(second)})
        EXPECT_TRUE(shape.match(v).hasMatch()) << v.toStdString();
}

TEST(OAuthPkce, SecureRandomBytesHaveTheAskedLength)
{
    EXPECT_EQ(PKCE::secureRandomBytes(0).size(), 0);
    EXPECT_EQ(PKCE::secureRandomBytes(32).size(), 32);
    EXPECT_NE(PKCE::secureRandomBytes(32), PKCE::secureRandomBytes(32));
}
