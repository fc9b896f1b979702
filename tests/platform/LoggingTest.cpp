// Log categories and private account names.
#include "platform/Logging.h"

#include <gtest/gtest.h>

using namespace pelmar;

TEST(PlatformLogging, CategoriesHaveTheirNames)
{
    // categoryName() returns a C string, so the characters are compared and not the pointers.
    EXPECT_STREQ(lcMailOAuth().categoryName(), "com.example.Pelmar.MailOAuth");
    EXPECT_STREQ(lcIMAPSMTP().categoryName(), "com.example.Pelmar.IMAPSMTP");
}

TEST(PlatformLogging, AccountsAreNamedWithoutTheirAddress)
{
    EXPECT_EQ(privateAccountName(qsizetype(3)), QStringLiteral("account #3"));

    const QString id = QStringLiteral("imap:someone@example.com");
    const QString name = privateAccountName(id);
    EXPECT_TRUE(name.startsWith(QStringLiteral("account ")));
    // The prefix takes 8 characters, which leaves 8 to tell accounts apart.
    EXPECT_EQ(name.size(), 16);
    EXPECT_FALSE(name.contains(QStringLiteral("someone")));
    EXPECT_FALSE(name.contains(QStringLiteral("example")));
    // The same id must give the same name, so that log lines about one account can be matched; a
    // different id must give a different one.
    EXPECT_EQ(privateAccountName(id), name);
    EXPECT_NE(privateAccountName(QStringLiteral("imap:other@example.com")), name);
}
