// Tests of accounts, providers, server settings and mailboxes: the Yahoo preset, the
// mailbox table and its raw values, and the calendar shortcut address.
#include "models/GoogleAppShortcut.h"
#include "models/IMAPAccountConfiguration.h"
#include "models/MailAccount.h"
#include "models/MailServerSecurity.h"
#include "models/MailboxKind.h"

#include <QSet>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

// Fixes the values that accounts and mailboxes are identified by: raw enum texts, their order,
// server presets, labels and web addresses. Enums are checked in both directions, from case to
// text and back, with near misses that must be refused. The Yahoo preset runs once per row of a
// parameter table, and the mailbox test walks a constant table in step with allCases. The last
// tests build sample accounts through one helper to check the calendar address, equality and
// hashing.
TEST(ModelsProvider, RawValuesAreExactAndOrdered)
{
    EXPECT_EQ(allCases<MailProvider>(),
              (QList<MailProvider>{MailProvider::google, MailProvider::microsoft365, MailProvider::yahoo, MailProvider::imap}));
    for (MailProvider provider : allCases<MailProvider>())
        EXPECT_EQ(fromRawValue<MailProvider>(rawValue(provider)), provider);
    EXPECT_EQ(rawValue(MailProvider::microsoft365), "microsoft365");
    // Matching is exact: other capitals, a leading blank, a shortened name and the empty text all
    // give no provider.
    for (const char *other : {"Google", "GOOGLE", " google", "microsoft", "", "outlook"})
        EXPECT_FALSE(fromRawValue<MailProvider>(QString::fromLatin1(other))) << other;

    EXPECT_EQ(allCases<MailServerSecurity>(), (QList<MailServerSecurity>{MailServerSecurity::implicitTLS, MailServerSecurity::startTLS}));
    EXPECT_EQ(rawValue(MailServerSecurity::startTLS), "startTLS");
    EXPECT_FALSE(fromRawValue<MailServerSecurity>(u"STARTTLS"));
}

// One row of the preset test: the input as typed and the address and name expected from it.
struct YahooCase
{
    const char *label;
    QString email;
    // No value means that no name was given; a blank text is a separate case, and both lead to a
    // name taken from the address.
    std::optional<QString> displayName;
    QString expectedEmail;
    QString expectedName;
    // GoogleTest finds this overload through the argument's type and prints the label in place of
    // the raw bytes of the struct.
    friend void PrintTo(const YahooCase &c, std::ostream *os) { *os << c.label; }
};

class ModelsYahooPreset : public testing::TestWithParam<YahooCase>
{
};

// The cleaned address also serves as the user name for both servers, so one expected value covers
// three fields. Hosts, ports and security are the same for every row.
TEST_P(ModelsYahooPreset, TrimsLowerCasesAndFillsTheServers)
{
    const YahooCase &c = GetParam();
    const IMAPAccountConfiguration configuration = IMAPAccountConfiguration::yahoo(c.email, c.displayName);
    EXPECT_EQ(configuration.email, c.expectedEmail) << c.label;
    EXPECT_EQ(configuration.imapUsername, c.expectedEmail) << c.label;
    EXPECT_EQ(configuration.smtpUsername, c.expectedEmail) << c.label;
    EXPECT_EQ(configuration.displayName, c.expectedName) << c.label;
    EXPECT_EQ(configuration.imapHost, "imap.mail.yahoo.com");
    EXPECT_EQ(configuration.smtpHost, "smtp.mail.yahoo.com");
    EXPECT_EQ(configuration.imapPort, 993);
    EXPECT_EQ(configuration.smtpPort, 465);
    EXPECT_EQ(configuration.imapSecurity, MailServerSecurity::implicitTLS);
    EXPECT_EQ(configuration.smtpSecurity, MailServerSecurity::implicitTLS);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModelsYahooPreset,
    testing::Values(
        YahooCase{"blanks and capitals", " \t Ann.Lee@Yahoo.COM \n", QStringLiteral("  Ann Lee \n"), "ann.lee@yahoo.com", "Ann Lee"},
        YahooCase{"no display name", "Ann.Lee@Yahoo.com", std::nullopt, "ann.lee@yahoo.com", "ann.lee"},
        YahooCase{"blank display name", "ann@yahoo.com", QStringLiteral(" \n\t "), "ann@yahoo.com", "ann"},
        YahooCase{"no @ in the address", " Someone ", std::nullopt, "someone", "someone"},
        YahooCase{"second @ kept in the name part", "a@b@yahoo.com", std::nullopt, "a@b@yahoo.com", "a"}));

// Holds the expected results of the free functions for one mailbox kind.
struct MailboxRow
{
    MailboxKind kind;
    const char *raw;
    const char *title;
    const char *symbol;
    const char *label; // null: none
    bool localOnly;
};

// Rows must stand in the order of allCases, because the test pairs them by index. A missing label
// does not make a mailbox local: All Mail and Archive have none and are still not local, while the
// four local kinds have none either.
constexpr MailboxRow mailboxTable[] = {
    {MailboxKind::inbox, "inbox", "Inbox", "tray.full", "INBOX", false},
    {MailboxKind::allMail, "allMail", "All Mail", "archivebox", nullptr, false},
    {MailboxKind::archive, "archive", "Archive", "archivebox.fill", nullptr, false},
    {MailboxKind::starred, "starred", "Starred", "star.fill", "STARRED", false},
    {MailboxKind::primary, "primary", "Primary", "person.crop.circle", "CATEGORY_PRIMARY", false},
    {MailboxKind::promotions, "promotions", "Promotions", "tag", "CATEGORY_PROMOTIONS", false},
    {MailboxKind::social, "social", "Social", "person.2", "CATEGORY_SOCIAL", false},
    {MailboxKind::updates, "updates", "Updates", "bell", "CATEGORY_UPDATES", false},
    {MailboxKind::forums, "forums", "Forums", "bubble.left.and.bubble.right", "CATEGORY_FORUMS", false},
    {MailboxKind::spam, "spam", "Spam", "exclamationmark.shield", "SPAM", false},
    {MailboxKind::trash, "trash", "Trash", "trash", "TRASH", false},
    {MailboxKind::snoozed, "snoozed", "Snoozed", "clock", nullptr, true},
    {MailboxKind::sent, "sent", "Sent", "paperplane", "SENT", false},
    {MailboxKind::drafts, "drafts", "Drafts", "doc.text", nullptr, true},
    {MailboxKind::scheduled, "scheduled", "Scheduled", "clock.badge", nullptr, true},
    {MailboxKind::contacts, "contacts", "Contacts", "person.2", nullptr, true},
};

TEST(ModelsMailboxKind, TableOfAllSixteenInOrder)
{
    const QList<MailboxKind> all = allCases<MailboxKind>();
    // Must stop the test on a mismatch: the loop uses the same index for the table, which has 16
    // rows, and a longer list would read past its end.
    ASSERT_EQ(all.size(), 16);
    for (qsizetype i = 0; i < all.size(); ++i) {
        const MailboxRow &row = mailboxTable[i];
        // Adds the mailbox's raw value to each failure message inside the loop.
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(all[i], row.kind);
        EXPECT_EQ(rawValue(row.kind), row.raw);
        EXPECT_EQ(id(row.kind), row.raw);
        EXPECT_EQ(fromRawValue<MailboxKind>(QString::fromLatin1(row.raw)), row.kind);
        EXPECT_EQ(title(row.kind), row.title);
        EXPECT_EQ(systemImage(row.kind), row.symbol);
        // A null pointer in the row stands for an expected nullopt, which differs from an empty
        // label.
        EXPECT_EQ(gmailLabelID(row.kind), row.label ? std::optional<QString>(QString::fromLatin1(row.label)) : std::nullopt);
        EXPECT_EQ(isLocalOnly(row.kind), row.localOnly);
    }
}

TEST(ModelsMailboxKind, ConstructionIsCaseSensitiveAndTitlesAreNotRawValues)
{
    EXPECT_EQ(fromRawValue<MailboxKind>(u"inbox"), MailboxKind::inbox);
    // Titles, label names and other capitalisations are refused: "All Mail" and "allmail" do not
    // stand for "allMail".
    for (const char *text : {"Inbox", "INBOX", "All Mail", "allmail", "label:INBOX", ""})
        EXPECT_FALSE(fromRawValue<MailboxKind>(QString::fromLatin1(text))) << text;
}

TEST(ModelsMailboxKind, MailboxKeyJoinsAccountAndRawValue)
{
    // The account part keeps its own colon, and a bar separates it from the raw value.
    EXPECT_EQ(mailboxKey(QStringLiteral("imap:ann@example.com"), MailboxKind::allMail), "imap:ann@example.com|allMail");
}

// The address fills the first two fields, so the samples have the same text for both; the provider
// is Google in every sample unless a test changes it.
MailAccount account(const QString &email, bool isDemo)
{
    return {email, email, QStringLiteral("Ann"), 0, isDemo, MailProvider::google};
}

TEST(ModelsGoogleAppShortcut, CalendarNamesARealAccountOnly)
{
    EXPECT_EQ(allCases<GoogleAppShortcut>(), QList<GoogleAppShortcut>{GoogleAppShortcut::calendar});
    EXPECT_EQ(id(GoogleAppShortcut::calendar), "calendar");

    const QUrl fixed(QStringLiteral("https://calendar.google.com/calendar/u/0/r"));
    EXPECT_EQ(url(GoogleAppShortcut::calendar, std::nullopt), fixed);
    // A demo account is treated like no account: the fixed address comes back and the demo address
    // does not appear in it.
    EXPECT_EQ(url(GoogleAppShortcut::calendar, account(QStringLiteral("demo@pelmar.app"), true)), fixed);

    const std::optional<QUrl> personal = url(GoogleAppShortcut::calendar, account(QStringLiteral("ann@gmail.com"), false));
    // Stops the test before the optional is dereferenced below.
    ASSERT_TRUE(personal);
    EXPECT_EQ(personal->scheme(), "https");
    EXPECT_EQ(personal->host(), "calendar.google.com");
    EXPECT_EQ(personal->path(), "/calendar/u/0/r");
    const QUrlQuery query(*personal);
    // Exactly one query item is expected, so nothing else about the account goes into the address.
    ASSERT_EQ(query.queryItems().size(), 1);
    EXPECT_EQ(query.queryItems().first().first, "authuser");
    EXPECT_EQ(query.queryItemValue("authuser", QUrl::FullyDecoded), "ann@gmail.com");
}

TEST(ModelsGoogleAppShortcut, AddressWithQuerySyntaxStaysOneItem)
{
    // "+" would read back as a blank and "&"/"=" would split the item if left bare.
    const QString email = QStringLiteral("ann+cal&x=1@gmail.com");
    const std::optional<QUrl> address = url(GoogleAppShortcut::calendar, account(email, false));
    ASSERT_TRUE(address);
    const QUrlQuery query(*address);
    ASSERT_EQ(query.queryItems().size(), 1);
    EXPECT_EQ(query.queryItemValue("authuser", QUrl::FullyDecoded), email);
    EXPECT_TRUE(address->toString(QUrl::FullyEncoded).contains("ann%2Bcal%26x%3D1@gmail.com"));
}

TEST(ModelsMailAccount, EqualAccountsHashAlike)
{
    const MailAccount a = account(QStringLiteral("ann@gmail.com"), false);
    MailAccount b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // Changing the provider alone must make the accounts unequal, although address and name still
    // agree.
    b.provider = MailProvider::imap;
    EXPECT_NE(a, b);
    // QSet relies on equal values having equal hashes: the second a is recognised as a duplicate,
    // so three entries leave two.
    EXPECT_EQ((QSet<MailAccount>{a, b, a}).size(), 2);
}

} // namespace
} // namespace pelmar
