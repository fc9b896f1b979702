// Tests of the store's local records: contact identity and address formatting (with the
// header-safe mailbox form), record identifiers, and the smart-folder preset.
#include "models/AIMessageInsights.h"
#include "models/FollowUpReminder.h"
#include "models/MailAddressFormat.h"
#include "models/MailContact.h"
#include "models/SignaturePreference.h"
#include "models/SmartFolder.h"
#include "models/SnoozedMessageRecord.h"
#include "ModelSamples.h"

#include <QSet>
#include <QtConcurrent/QtConcurrent>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

// The parameters are in a different order from the record, which takes the account first. The date
// is the same for each contact made here, so two of them differ only in what the caller passes.
MailContact contact(const QString &name, const QString &email, const QString &account = QStringLiteral("ann@example.com"))
{
    return {account, name, email, test::sampleDate()};
}

struct AddressCase
{
    const char *label;
    QString name;
    QString email;
    QString expected;
    friend void PrintTo(const AddressCase &c, std::ostream *os) { *os << c.label; }
};

class ModelsContactAddress : public testing::TestWithParam<AddressCase>
{
};

// Tests the contact's method; the same formatting is tested directly through formatMailbox further
// down.
TEST_P(ModelsContactAddress, FormattedAddress)
{
    const AddressCase &c = GetParam();
    EXPECT_EQ(contact(c.name, c.email).formattedAddress(), c.expected) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModelsContactAddress,
    testing::Values(
        AddressCase{"blank name", " \t\n ", "bob@example.com", "bob@example.com"},
        AddressCase{"empty name", "", "bob@example.com", "bob@example.com"},
        AddressCase{"name is the address in other case", " BOB@Example.com ", "bob@example.com", "bob@example.com"},
        AddressCase{"plain name trimmed", "  Bob Smith \n", "bob@example.com", "Bob Smith <bob@example.com>"},
        AddressCase{"dots and apostrophes stay bare", "J. O'Neil", "jo@example.com", "J. O'Neil <jo@example.com>"},
        AddressCase{"comma is quoted", "Smith, Bob", "bob@example.com", "\"Smith, Bob\" <bob@example.com>"},
        AddressCase{"angle brackets are quoted", "Bob <boss>", "bob@example.com", "\"Bob <boss>\" <bob@example.com>"},
        AddressCase{"address-like name is quoted", "eve@evil.example", "bob@example.com", "\"eve@evil.example\" <bob@example.com>"},
        AddressCase{"quote and backslash escaped", "Bob \"The\\Boss\"; CEO", "bob@example.com",
                    "\"Bob \\\"The\\\\Boss\\\"; CEO\" <bob@example.com>"},
        AddressCase{"colon starts a group", "Team: all", "t@example.com", "\"Team: all\" <t@example.com>"},
        AddressCase{"line breaks never reach the header", "Bob\r\nBcc: eve@evil.example", "bob@example.com",
                    "\"Bob Bcc: eve@evil.example\" <bob@example.com>"},
        AddressCase{"line breaks in the address", "Bob", "bob@example.com\r\n\r\nBcc: x", "Bob <bob@example.com Bcc: x>"}));

TEST(ModelsMailboxFormat, SharedRuleForHeaderWriters)
{
    EXPECT_EQ(formatMailbox(QString(), QStringLiteral("a@example.com")), "a@example.com");
    // A name made only of line breaks is blank once they are replaced, so no empty display name is
    // written.
    EXPECT_EQ(formatMailbox(QStringLiteral("\r\n"), QStringLiteral("a@example.com")), "a@example.com");
    // Letters outside ASCII are neither quoted nor encoded here; the result is still Unicode text.
    EXPECT_EQ(formatMailbox(QStringLiteral("Zoë Ünal"), QStringLiteral("z@example.com")), "Zoë Ünal <z@example.com>");
    // A run of breaks collapses into one space: three characters between A and B leave a single
    // gap.
    EXPECT_EQ(formatMailbox(QStringLiteral("A\n\n\rB"), QStringLiteral("a@example.com")), "A B <a@example.com>");
}

TEST(ModelsContactIdentity, AddressCaseSharesAnIdentifierAccountsDoNot)
{
    const MailContact lower = contact("Bob", "bob@example.com");
    const MailContact upper = contact("Bob", "Bob@Example.COM");
    EXPECT_EQ(lower.id(), "ann@example.com|bob@example.com");
    EXPECT_EQ(lower.id(), upper.id());
    EXPECT_NE(lower, upper); // equality still compares every field
    EXPECT_NE(lower.id(), contact("Bob", "bob@example.com", "imap:ann@example.com").id());
    EXPECT_EQ(qHash(lower), qHash(contact("Bob", "bob@example.com")));
    // The set works by full equality and not by id(): lower is stored once though given twice, but
    // upper stays beside it. Merging contacts by address therefore has to compare id().
    EXPECT_EQ((QSet<MailContact>{lower, upper, lower}).size(), 2);
}

TEST(ModelsRecordIdentity, SnoozedAndFollowUpShareTheMessageKey)
{
    const MailMessage message = test::sampleMessage(QStringLiteral("msg-7"), QStringLiteral("t"), QStringLiteral("yahoo:ann@yahoo.com"));
    const SnoozedMessageRecord snoozed{message, test::sampleDate(1)};
    const FollowUpReminder reminder{message, test::sampleDate(2)};
    // Built from the message's account and message id, without the date, so setting a new time
    // keeps the identifier.
    EXPECT_EQ(snoozed.id(), "yahoo:ann@yahoo.com|msg-7");
    // Both record kinds give the same text for the same message, so a map that held both under
    // this key would mix them up.
    EXPECT_EQ(reminder.id(), snoozed.id());
    // The hash does take in the date: the same message with 1 and with 3 must hash differently.
    EXPECT_NE(qHash(snoozed), qHash(SnoozedMessageRecord{message, test::sampleDate(3)}));
}

TEST(ModelsSignature, LogoFieldsAreOptionalEnabledIsNot)
{
    // Missing logo keys leave their fields empty, whereas isEnabled has no default and its absence
    // below is an error.
    const SignaturePreference bare = json::decode<SignaturePreference>(R"({"text":"Ann","isEnabled":false})");
    EXPECT_EQ(bare, (SignaturePreference{QStringLiteral("Ann"), false, {}, {}, {}, {}, {}}));
    EXPECT_THROW(json::decode<SignaturePreference>(R"({"text":"Ann"})"), json::DecodeError);
}

TEST(ModelsSmartFolder, LinkedInPresetIsFixed)
{
    const SmartFolder &preset = SmartFolder::linkedinNotifications();
    // The id is a constant, not generated at each start, so a stored copy of the folder can be
    // matched with the preset.
    EXPECT_EQ(json::toJsonValue(preset.id).toString(), "9D54B9CB-3C54-4A9C-8E45-47232FC8557A");
    EXPECT_EQ(preset.name, "LinkedIn Notifications");
    EXPECT_EQ(preset.query, "linkedin.com");
    // Comparing addresses shows that repeated calls return the same object and not a fresh copy.
    EXPECT_EQ(&SmartFolder::linkedinNotifications(), &preset);

    // First use may come from several threads at once.
    const QList<QUuid> ids = QtConcurrent::blockingMapped(QList<int>(8, 0), [](int) {
        // Eight mapped calls may run on different pool threads; blockingMapped returns only when
        // the results are complete, so the loop below needs no locking.
        return SmartFolder::linkedinNotifications().id;
    });
    for (const QUuid &id : ids)
        EXPECT_EQ(id, preset.id);
}

TEST(ModelsInsights, PriorityCasesInOrder)
{
    // The cases run from high down to low, and the list comparison depends on that order.
    EXPECT_EQ(allCases<AIPriority>(), (QList<AIPriority>{AIPriority::high, AIPriority::medium, AIPriority::low}));
    const AIMessageInsights insights = json::decode<AIMessageInsights>(
        R"({"summary":"s","actionItems":[],"priority":"low","priorityReason":"r","extra":"ignored"})");
    EXPECT_TRUE(insights.actionItems.isEmpty());
    EXPECT_EQ(insights.priority, AIPriority::low);
    // An unknown priority fails the decoding instead of falling back to one of the three cases.
    EXPECT_THROW(json::decode<AIMessageInsights>(R"({"summary":"s","actionItems":[],"priority":"urgent","priorityReason":"r"})"),
                 json::DecodeError);
}

} // namespace
} // namespace pelmar
