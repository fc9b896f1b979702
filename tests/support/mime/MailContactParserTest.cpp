// Tests of the address-list contact parser: names from the text before each address,
// the fallback name rule, the own-account rule and the trimming of names.
#include "support/mime/MailContactParser.h"

#include <gtest/gtest.h>

using pelmar::Date;
using pelmar::MailContact;
using pelmar::MailContactParser;
using namespace Qt::StringLiterals;

namespace {

const Date kDate = Date::fromSecondsSinceReferenceDate(700000000.5);

struct Expected
{
    QString name;
    QString email;
};

void expectContacts(const QList<MailContact> &contacts, const QList<Expected> &expected,
                    const QString &accountID = u"acct"_s)
{
    ASSERT_EQ(contacts.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(contacts[i].name, expected[i].name) << "contact " << i;
        EXPECT_EQ(contacts[i].email, expected[i].email) << "contact " << i;
        EXPECT_EQ(contacts[i].accountID, accountID);
        EXPECT_EQ(contacts[i].lastUsedAt, kDate);
    }
}

QList<MailContact> parse(const QString &text, const std::optional<QString> &fallback = std::nullopt,
                         const QString &accountID = u"acct"_s)
{
    return MailContactParser::contacts(text, accountID, fallback, kDate);
}

TEST(MailContactParser, NamesComeFromTheTextBeforeEachAddress)
{
    expectContacts(parse(u"Alice <Alice.Smith@Example.COM>, Bob <BOB@example.org>"_s),
                   {{u"Alice"_s, u"alice.smith@example.com"_s}, {u"Bob"_s, u"bob@example.org"_s}});
    // A quoted "Last, First" is split at its comma: only the piece after it names the address.
    expectContacts(parse(u"\"Doe, Jane\" <jane@doe.io>"_s), {{u"Jane"_s, u"jane@doe.io"_s}});
    // With no comma between them, the first address is part of the second one's name.
    expectContacts(parse(u"a@x.com b@y.com"_s), {{u"a@x.com"_s, u"a@x.com"_s}, {u"a@x.com"_s, u"b@y.com"_s}});
    // Text after an address never names it; the next address's piece starts at the comma.
    expectContacts(parse(u"a@x.com (Ann), 'Bo' b@y.com"_s),
                   {{u"a@x.com"_s, u"a@x.com"_s}, {u"Bo"_s, u"b@y.com"_s}});
    // Duplicates stay, in order.
    expectContacts(parse(u"x@y.zz, X@Y.ZZ"_s), {{u"x@y.zz"_s, u"x@y.zz"_s}, {u"x@y.zz"_s, u"x@y.zz"_s}});
}

TEST(MailContactParser, AddressExpressionIsUnanchoredAndNeedsATwoLetterEnding)
{
    expectContacts(parse(u"mailto:ann+tag@mail.example.co.uk?subject=x"_s),
                   {{u"mailto:"_s, u"ann+tag@mail.example.co.uk"_s}});
    EXPECT_TRUE(parse(u"user@host"_s).isEmpty());
    EXPECT_TRUE(parse(u"user@host.c"_s).isEmpty());
    EXPECT_TRUE(parse(u"@example.com"_s).isEmpty());
    // The ending is the last dot followed by letters; trailing digits are cut off.
    expectContacts(parse(u"a@b.cd9"_s), {{u"a@b.cd"_s, u"a@b.cd"_s}});
    // Case-insensitive matching folds as the platform's engine does: the Kelvin sign and the
    // long s count as letters, other look-alikes (dotless i, full-width, ligatures) do not.
    expectContacts(parse(u"\u212Aim@example.com"_s), {{u"kim@example.com"_s, u"kim@example.com"_s}});
    expectContacts(parse(u"a@b.\u017Fe"_s), {{u"a@b.\u017Fe"_s, u"a@b.\u017Fe"_s}});
    EXPECT_TRUE(parse(u"\u0131@b.com a@b.\uFB00 \uFF41@b.com"_s).isEmpty());
}

TEST(MailContactParser, FallbackNameOnlyForASingleAddress)
{
    expectContacts(parse(u"solo@example.com"_s, u"  Fallback Person "_s), {{u"Fallback Person"_s, u"solo@example.com"_s}});
    expectContacts(parse(u"solo@example.com"_s, u""_s), {{u"solo@example.com"_s, u"solo@example.com"_s}});
    expectContacts(parse(u"solo@example.com"_s, u" \n\"<>"_s), {{u"solo@example.com"_s, u"solo@example.com"_s}});
    expectContacts(parse(u"Display <solo@example.com>"_s, u"Fallback"_s), {{u"Fallback"_s, u"solo@example.com"_s}});
    expectContacts(parse(u"A <a@x.com>, b@y.com"_s, u"Fallback"_s),
                   {{u"A"_s, u"a@x.com"_s}, {u"b@y.com"_s, u"b@y.com"_s}});
}

TEST(MailContactParser, OwnAccountAddressGivesNoContactButStillCounts)
{
    const QString account = u"me@example.com"_s;
    expectContacts(parse(u"Me <ME@Example.com>, Other <o@example.com>"_s, u"Fallback"_s, account),
                   {{u"Other"_s, u"o@example.com"_s}}, account);
    EXPECT_TRUE(parse(u"me@EXAMPLE.com"_s, std::nullopt, account).isEmpty());
    // Prefixed account ids never equal an address.
    expectContacts(parse(u"me@example.com"_s, std::nullopt, u"imap:me@example.com"_s),
                   {{u"me@example.com"_s, u"me@example.com"_s}}, u"imap:me@example.com"_s);
}

TEST(MailContactParser, UnpairedSurrogateDoesNotHideTheAddresses)
{
    // A broken escape anywhere in the list must not make every address in it disappear.
    expectContacts(parse(QString::fromUtf16(u"Ann \xD800 <ann@x.com>, Bob <bob@y.com> \xDC00")),
                   {{u"Ann \uFFFD"_s, u"ann@x.com"_s}, {u"Bob"_s, u"bob@y.com"_s}});
    expectContacts(parse(QString::fromUtf16(u"\xDBFFsolo@example.com")),
                   {{u"\uFFFD"_s, u"solo@example.com"_s}});
}

TEST(MailContactParser, NoAddressGivesNoContacts)
{
    EXPECT_TRUE(parse(QString()).isEmpty());
    EXPECT_TRUE(parse(u"Just a name, and another"_s, u"Fallback"_s).isEmpty());
}

TEST(MailContactParser, CleanedNameTrimsOnlyTheEnds)
{
    EXPECT_EQ(MailContactParser::cleanedName(u"\u00A0\t\"'(<Ann \"The\" O'Neil>)'\"\u2028\u3000"_s),
              u"Ann \"The\" O'Neil"_s);
    EXPECT_EQ(MailContactParser::cleanedName(u"<>()"_s), QString());
    EXPECT_EQ(MailContactParser::cleanedName(u"Zoë"_s), u"Zoë"_s);
}

TEST(MailContactParser, LargeHostileListsStayFast)
{
    // Many addresses without commas and long runs that almost match: linear work.
    QString many;
    for (int i = 0; i < 20000; ++i)
        many += u"u"_s + QString::number(i) + u"@example.com "_s;
    const QList<MailContact> contacts = parse(many);
    ASSERT_EQ(contacts.size(), 20000);
    EXPECT_EQ(contacts.last().email, u"u19999@example.com"_s);
    EXPECT_TRUE(parse(QString(200000, u'a') + u"@"_s + QString(200000, u'b')).isEmpty());
}

TEST(MailContactParser, NameLongerThanAHeaderLineCountsAsNoName)
{
    const QString longest = QString(998, u'n');
    expectContacts(parse(longest + u" <a@x.com>"_s), {{longest, u"a@x.com"_s}});
    expectContacts(parse(longest + u"n <a@x.com>, B <b@y.com>"_s), {{u"a@x.com"_s, u"a@x.com"_s}, {u"B"_s, u"b@y.com"_s}});
}

} // namespace
