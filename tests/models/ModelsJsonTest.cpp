// Tests of the data model's JSON: every record round-trips exactly, every non-optional
// key is required, optional keys may be absent or null, and empty optionals are left out.
#include "models/AIMessageInsights.h"
#include "models/AIMonthlyUsage.h"
#include "models/FollowUpReminder.h"
#include "models/GmailLabel.h"
#include "models/IMAPAccountConfiguration.h"
#include "models/IMAPAccountCredentials.h"
#include "models/MailAccount.h"
#include "models/MailContact.h"
#include "models/MailFilterRule.h"
#include "models/MailTemplate.h"
#include "models/PendingSend.h"
#include "models/ScheduledMessage.h"
#include "models/SignaturePreference.h"
#include "models/SmartFolder.h"
#include "models/SnoozedMessageRecord.h"
#include "ModelSamples.h"

#include <gtest/gtest.h>

#include <functional>

namespace pelmar {
namespace {

using test::sampleDate;

// A fully filled value of each record and the keys that may be left out.
template <class T>
struct Fixture;

template <>
struct Fixture<MailAccount>
{
    // Yahoo lets the round trip notice a lost provider: a missing key reads as google, which would
    // hide the loss if the sample used google.
    static MailAccount value() { return {QStringLiteral("yahoo:ann@yahoo.com"), QStringLiteral("ann@yahoo.com"), QStringLiteral("Ann"), 12, false, MailProvider::yahoo}; }
    // "provider" may be left out too, but then reads as google: tested on its own.
    static QStringList optionalKeys() { return {}; }
    // A lenient key may be missing or null on reading but is still written on encoding. It can't
    // be listed as optional, because the test for empty optionals expects such keys to stay out of
    // the rewritten object.
    static QStringList lenientKeys() { return {QStringLiteral("provider")}; }
};

template <>
struct Fixture<IMAPAccountConfiguration>
{
    static IMAPAccountConfiguration value()
    {
        // Starts from the Yahoo preset and then sets the SMTP side to STARTTLS on port 587, the
        // usual pairing for mail submission.
        IMAPAccountConfiguration c = IMAPAccountConfiguration::yahoo(QStringLiteral("ann@yahoo.com"), QStringLiteral("Ann"));
        c.smtpSecurity = MailServerSecurity::startTLS;
        c.smtpPort = 587;
        return c;
    }
    static QStringList optionalKeys() { return {}; }
    static QStringList lenientKeys() { return {}; }
};

template <>
struct Fixture<IMAPAccountCredentials>
{
    // The two passwords differ, so reading one key into the other field would break the round
    // trip.
    static IMAPAccountCredentials value() { return {QStringLiteral("imap-secret"), QStringLiteral("smtp-secret")}; }
    static QStringList optionalKeys() { return {}; }
    static QStringList lenientKeys() { return {}; }
};

template <>
struct Fixture<IncomingAttachment>
{
    static IncomingAttachment value() { return test::sampleIncomingAttachment(); }
    // Each key listed here has to be filled in the sample as well. The key test walks only the
    // keys that the sample's toJson writes, so an optional left empty would go unchecked.
    static QStringList optionalKeys() { return {"attachmentID", "embeddedData", "contentID", "contentLocation"}; }
    static QStringList lenientKeys() { return {}; }
};

template <>
struct Fixture<MailMessage>
{
    static MailMessage value() { return test::sampleMessage(); }
    static QStringList optionalKeys() { return {"bodyHTML", "messageIDHeader"}; }
    static QStringList lenientKeys() { return {}; }
};

template <>
struct Fixture<GmailLabel>
{
    // Both counts are set, and to different values, so that they appear in the JSON and a mix-up
    // between total and unread shows.
    static GmailLabel value() { return {QStringLiteral("Label_7"), QStringLiteral("Receipts"), QStringLiteral("user"), 40, 3}; }
    static QStringList optionalKeys() { return {"messagesTotal", "messagesUnread"}; }
    static QStringList lenientKeys() { return {}; }
};

template <>
struct Fixture<MailAttachment>
{
    static MailAttachment value() { return test::sampleAttachment(); }
    static QStringList optionalKeys() { return {"contentID"}; }
    static QStringList lenientKeys() { return {}; }
};

template <>
struct Fixture<OutgoingMessage>
{
    static OutgoingMessage value() { return test::sampleOutgoing(); }
    static QStringList optionalKeys() { return {"senderIdentity", "deliveryID", "bodyHTML", "threadID", "inReplyTo"}; }
    static QStringList lenientKeys() { return {}; }
};

template <>
struct Fixture<MailDraft>
{
    static MailDraft value() { return test::sampleDraft(); }
    // A draft may lack cc and bcc. OutgoingMessage does not list them as optional, so the two
    // records' lists can't be shared.
    static QStringList optionalKeys() { return {"senderIdentity", "cc", "bcc", "threadID", "inReplyTo"}; }
    static QStringList lenientKeys() { return {}; }
};

template <>
struct Fixture<PendingSend>
{
    static PendingSend value()
    {
        // The two date arguments differ, so swapping sendAt with the other date fails the round
        // trip. The error text is filled in because deliveryError is optional and would otherwise
        // not be written.
        return {QUuid(QStringLiteral("A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D")), QStringLiteral("ann@example.com"),
                test::sampleOutgoing(), sampleDate(1010.5), sampleDate(1000.125), QStringLiteral("SMTP said no.")};
    }
    static QStringList optionalKeys() { return {"deliveryError"}; }
    static QStringList lenientKeys() { return {}; }
};

template <>
struct Fixture<ScheduledMessage>
{
    static ScheduledMessage value()
    {
        // 86400 times 365 is 31,536,000, the seconds in a 365-day year, which sets the first date
        // far apart from the second.
        return {QUuid(QStringLiteral("B1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D")), QStringLiteral("ann@example.com"),
                test::sampleOutgoing(), sampleDate(86400.0 * 365), sampleDate(1000.0)};
    }
    static QStringList optionalKeys() { return {}; }
    static QStringList lenientKeys() { return {}; }
};

template <>
struct Fixture<MailContact>
{
    // The address keeps its capitals, so lower-casing it on the way through JSON would fail the
    // comparison. The date argument 0.1 has no exact binary form, which makes rounding in the
    // number's text visible.
    static MailContact value() { return {QStringLiteral("ann@example.com"), QStringLiteral("Bob"), QStringLiteral("Bob@Example.com"), sampleDate(0.1)}; }
    static QStringList optionalKeys() { return {}; }
    static QStringList lenientKeys() { return {}; }
};

template <>
struct Fixture<SnoozedMessageRecord>
{
    static SnoozedMessageRecord value() { return {test::sampleMessage(), sampleDate(5000.75)}; }
    static QStringList optionalKeys() { return {}; }
    static QStringList lenientKeys() { return {}; }
};

template <>
struct Fixture<FollowUpReminder>
{
    // A negative argument just below zero: the date made from it must still come back equal, sign
    // and size included.
    static FollowUpReminder value() { return {test::sampleMessage(), sampleDate(-1e-300)}; }
    static QStringList optionalKeys() { return {}; }
    static QStringList lenientKeys() { return {}; }
};

template <>
struct Fixture<MailTemplate>
{
    static MailTemplate value()
    {
        return {QUuid(QStringLiteral("C1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D")), QStringLiteral("Thanks"),
                QStringLiteral("Thank you"), QByteArray("{\\rtf1 Thanks}"), QStringLiteral("Thanks"), sampleDate(42.0)};
    }
    static QStringList optionalKeys() { return {}; }
    static QStringList lenientKeys() { return {}; }
};

template <>
struct Fixture<SmartFolder>
{
    // The preset is handed out by reference to one shared object; returning by value gives the
    // tests their own copy.
    static SmartFolder value() { return SmartFolder::linkedinNotifications(); }
    static QStringList optionalKeys() { return {}; }
    static QStringList lenientKeys() { return {}; }
};

template <>
struct Fixture<MailFilterRule>
{
    static MailFilterRule value()
    {
        // The two flags have opposite values, so reading them in the wrong order cannot go
        // unnoticed.
        return {QUuid(QStringLiteral("D1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D")), QStringLiteral("Receipts"),
                QStringLiteral("receipt"), QStringLiteral("Receipts"), true, false};
    }
    static QStringList optionalKeys() { return {}; }
    static QStringList lenientKeys() { return {}; }
};

template <>
struct Fixture<SignaturePreference>
{
    static SignaturePreference value()
    {
        // The length 4 covers the bytes 89 50 4E 47: the hex escape ends at P, which is no hex
        // digit. The byte 89 cannot start a UTF-8 character, so logo data treated as text would be
        // damaged. The signature text holds a line break, which JSON must escape and restore.
        return {QStringLiteral("Ann\nExample Ltd"), false, QByteArray("\x89PNG", 4), QStringLiteral("image/png"),
                QStringLiteral("logo.png"), 140, QStringLiteral("https://example.com")};
    }
    static QStringList optionalKeys() { return {"logoData", "logoMimeType", "logoFileName", "logoWidth", "logoLinkURL"}; }
    static QStringList lenientKeys() { return {}; }
};

template <>
struct Fixture<AIMonthlyUsage>
{
    // 123456789012 is too big for 32 bits but well below 2^53, so a JSON double holds it exactly.
    // In binary, 0.1 + 0.2 is 0.30000000000000004 and not 0.3, so a cost written with too few
    // digits would not compare equal.
    static AIMonthlyUsage value() { return {QStringLiteral("2026-03"), 17, 123456789012LL, 4567, 0.1 + 0.2}; }
    static QStringList optionalKeys() { return {}; }
    static QStringList lenientKeys() { return {}; }
};

template <>
struct Fixture<AIMessageInsights>
{
    static AIMessageInsights value()
    {
        // Two different action items let the comparison check their order as well as their text.
        return {QStringLiteral("Bob asks about lunch."), {QStringLiteral("Reply to Bob"), QStringLiteral("Book a table")},
                AIPriority::high, QStringLiteral("Today")};
    }
    static QStringList optionalKeys() { return {}; }
    static QStringList lenientKeys() { return {}; }
};

// An empty fixture that GoogleTest instantiates once per record type. To add a record, specialize
// Fixture for it and put it in the Records list: the primary template is only declared, so a
// listed type without a specialization does not compile.
template <class T>
class ModelsJsonRecord : public testing::Test
{
};

using Records = testing::Types<MailAccount, IMAPAccountConfiguration, IMAPAccountCredentials, IncomingAttachment, MailMessage,
                               GmailLabel, MailAttachment, OutgoingMessage, MailDraft, PendingSend, ScheduledMessage,
                               MailContact, SnoozedMessageRecord, FollowUpReminder, MailTemplate, SmartFolder, MailFilterRule,
                               SignaturePreference, AIMonthlyUsage, AIMessageInsights>;
TYPED_TEST_SUITE(ModelsJsonRecord, Records);

// Relies on each record's equality covering its fields: a field that operator== ignored could be
// lost here without a failure.
TYPED_TEST(ModelsJsonRecord, RoundTripGivesAnEqualValue)
{
    const TypeParam value = Fixture<TypeParam>::value();
    const QByteArray encoded = json::encode(value);
    EXPECT_EQ(json::decode<TypeParam>(encoded), value) << encoded.constData();
    // Arrays of records, as the user-defaults keys hold them.
    EXPECT_EQ(json::decode<QList<TypeParam>>(json::encode(QList<TypeParam>{value, value})), (QList<TypeParam>{value, value}));
}

TYPED_TEST(ModelsJsonRecord, EveryNonOptionalKeyIsRequired)
{
    // The keys come from the record's own output, so a newly added field is tested at once and
    // counts as required until its fixture lists it as optional or lenient.
    const QJsonObject object = Fixture<TypeParam>::value().toJson();
    const QStringList optional = Fixture<TypeParam>::optionalKeys();
    const QStringList lenient = Fixture<TypeParam>::lenientKeys();
    for (const QString &key : object.keys()) {
        // For these keys absent and null are both accepted. Only the lack of an exception is
        // checked here; what the field then holds is tested elsewhere.
        if (optional.contains(key) || lenient.contains(key)) {
            EXPECT_NO_THROW(json::decode<TypeParam>(test::jsonWithout(object, key))) << key.toStdString();
            EXPECT_NO_THROW(json::decode<TypeParam>(test::jsonWith(object, key, QJsonValue::Null))) << key.toStdString();
            continue;
        }
        // EXPECT_THROW would not give access to the exception, and its path matters: for a
        // top-level field it must be the bare key. ADD_FAILURE is not fatal, so the loop goes on
        // to the remaining keys.
        try {
            json::decode<TypeParam>(test::jsonWithout(object, key));
            ADD_FAILURE() << "decoded without " << key.toStdString();
        } catch (const json::DecodeError &error) {
            EXPECT_EQ(error.path(), key);
        }
        // Null does not stand in for a required value; it fails just as a missing key does.
        EXPECT_THROW(json::decode<TypeParam>(test::jsonWith(object, key, QJsonValue::Null)), json::DecodeError)
            << key.toStdString();
    }
}

TYPED_TEST(ModelsJsonRecord, EmptyOptionalsAreLeftOutAndReadBackEmpty)
{
    // Removes the optional keys, decodes the rest and encodes it again. A label without its two
    // counts, for example, must not gain them back as null or zero.
    QJsonObject object = Fixture<TypeParam>::value().toJson();
    for (const QString &key : Fixture<TypeParam>::optionalKeys())
        object.remove(key);
    const TypeParam sparse = json::decode<TypeParam>(QJsonDocument(object).toJson());
    const QJsonObject rewritten = sparse.toJson();
    for (const QString &key : Fixture<TypeParam>::optionalKeys())
        EXPECT_FALSE(rewritten.contains(key)) << key.toStdString();
    // Comparing whole objects also proves that the required keys survive unchanged. For a record
    // with no optional keys this is a plain round trip on the JSON side.
    EXPECT_EQ(rewritten, object);
}

// Cases named by the data model's rules that the generic tests above do not reach.
struct DecodeCase
{
    const char *label;
    // Holds the decoding as a call to be made later, so one table can mix record types and any
    // exception is thrown inside the test body.
    std::function<void()> decode;
    bool succeeds;
    // GoogleTest finds this friend by argument-dependent lookup and prints the label, instead of
    // dumping the raw bytes of the struct.
    friend void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.label; }
};

class ModelsJsonDecode : public testing::TestWithParam<DecodeCase>
{
};

// A successful case only promises that nothing is thrown; the decoded value is not compared. A
// failing case must throw DecodeError itself, as another exception type fails the test too.
TEST_P(ModelsJsonDecode, FollowsTheRecordRules)
{
    const DecodeCase &c = GetParam();
    if (c.succeeds)
        EXPECT_NO_THROW(c.decode()) << c.label;
    else
        EXPECT_THROW(c.decode(), json::DecodeError) << c.label;
}

template <class T>
std::function<void()> decodeWith(const QString &key, const QJsonValue &value)
{
    // Capturing by copy is necessary: key and value refer to temporaries of the table below, which
    // are gone when the test runs. The fixture's value is also built only inside the call. Just
    // one key of a valid record changes, so the outcome depends on that key alone.
    return [=] { json::decode<T>(test::jsonWith(Fixture<T>::value().toJson(), key, value)); };
}

// Several rows mark the edge of a rule. Enum texts match by exact case, so "new" passes and "New"
// fails. An id may be lower-case but not in braces. A whole number 3 is fine for the fractional
// estimatedCost, while 1.5 is refused for the whole-number requests. Numbers are not read from
// text or used as booleans.
INSTANTIATE_TEST_SUITE_P(
    Table, ModelsJsonDecode,
    testing::Values(
        DecodeCase{"provider Google (capital G)", decodeWith<MailAccount>("provider", "Google"), false},
        DecodeCase{"provider as a number", decodeWith<MailAccount>("provider", 1), false},
        DecodeCase{"unreadCount as a fraction", decodeWith<MailAccount>("unreadCount", 1.5), false},
        DecodeCase{"isDemo as a number", decodeWith<MailAccount>("isDemo", 0), false},
        DecodeCase{"imapSecurity in other letter case", decodeWith<IMAPAccountConfiguration>("imapSecurity", "starttls"), false},
        DecodeCase{"smtpPort as text", decodeWith<IMAPAccountConfiguration>("smtpPort", "465"), false},
        DecodeCase{"attachment size as a fraction", decodeWith<IncomingAttachment>("size", 10.5), false},
        DecodeCase{"embedded data not base64", decodeWith<IncomingAttachment>("embeddedData", "not base64!"), false},
        DecodeCase{"draft kind New", decodeWith<MailDraft>("kind", "New"), false},
        DecodeCase{"draft kind new", decodeWith<MailDraft>("kind", "new"), true},
        DecodeCase{"draft id lower-case", decodeWith<MailDraft>("id", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"), true},
        DecodeCase{"draft id in braces", decodeWith<MailDraft>("id", "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}"), false},
        DecodeCase{"outgoing cc empty", decodeWith<OutgoingMessage>("cc", ""), true},
        DecodeCase{"pending send date as text", decodeWith<PendingSend>("sendAt", "2026-01-01"), false},
        DecodeCase{"insights priority urgent", decodeWith<AIMessageInsights>("priority", "urgent"), false},
        DecodeCase{"insights priority High", decodeWith<AIMessageInsights>("priority", "High"), false},
        DecodeCase{"insights without action items", decodeWith<AIMessageInsights>("actionItems", QJsonArray()), true},
        DecodeCase{"insights action item not text", decodeWith<AIMessageInsights>("actionItems", QJsonArray{1}), false},
        DecodeCase{"usage requests as a fraction", decodeWith<AIMonthlyUsage>("requests", 1.5), false},
        DecodeCase{"usage whole cost", decodeWith<AIMonthlyUsage>("estimatedCost", 3), true},
        DecodeCase{"signature logo width as a fraction", decodeWith<SignaturePreference>("logoWidth", 140.5), false},
        DecodeCase{"label counts null", decodeWith<GmailLabel>("messagesTotal", QJsonValue::Null), true}));

struct AccountProviderCase
{
    const char *label;
    // The optional is needed around QJsonValue because a JSON null is itself a value and must be
    // told apart from a missing key.
    std::optional<QJsonValue> provider; // nullopt: key absent
    MailProvider expected;
    friend void PrintTo(const AccountProviderCase &c, std::ostream *os) { *os << c.label; }
};

class ModelsJsonAccountProvider : public testing::TestWithParam<AccountProviderCase>
{
};

TEST_P(ModelsJsonAccountProvider, MissingOrNullReadsAsGoogle)
{
    const AccountProviderCase &c = GetParam();
    QJsonObject object = Fixture<MailAccount>::value().toJson();
    // The fixture already holds yahoo, so the key is removed first; otherwise the "absent" row
    // would decode that value.
    object.remove("provider");
    if (c.provider)
        object.insert("provider", *c.provider);
    EXPECT_EQ(json::decode<MailAccount>(QJsonDocument(object).toJson()).provider, c.expected) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Table, ModelsJsonAccountProvider,
                         testing::Values(AccountProviderCase{"absent", std::nullopt, MailProvider::google},
                                         AccountProviderCase{"null", QJsonValue(QJsonValue::Null), MailProvider::google},
                                         AccountProviderCase{"yahoo", QJsonValue("yahoo"), MailProvider::yahoo},
                                         AccountProviderCase{"microsoft365", QJsonValue("microsoft365"), MailProvider::microsoft365},
                                         AccountProviderCase{"imap", QJsonValue("imap"), MailProvider::imap},
                                         AccountProviderCase{"google", QJsonValue("google"), MailProvider::google}));

TEST(ModelsJsonAccount, EncodingAlwaysWritesAllSixKeys)
{
    MailAccount account = Fixture<MailAccount>::value();
    // Google is also what a missing key reads as, yet it must still be written and not dropped as
    // a default.
    account.provider = MailProvider::google;
    const QJsonObject object = QJsonDocument::fromJson(json::encode(account)).object();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical and says nothing
    // about the order of the fields.
    EXPECT_EQ(object.keys(), (QStringList{"displayName", "email", "id", "isDemo", "provider", "unreadCount"}));
    EXPECT_EQ(object.value("provider").toString(), "google");
}

TEST(ModelsJsonAttachment, BytesAreBase64AndIdIsUpperCase)
{
    const QJsonObject object = QJsonDocument::fromJson(json::encode(test::sampleDraft())).object();
    // Ids are written in upper case without braces, though the table above shows that lower case
    // is accepted on reading.
    EXPECT_EQ(object.value("id").toString(), "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    EXPECT_EQ(object.value("bodyRTF").toString(), QString::fromLatin1(QByteArray("{\\rtf1\\ansi Yes.}").toBase64()));
    // Dates are stored as plain JSON numbers, fraction included, and not as date text.
    EXPECT_EQ(object.value("createdAt").toDouble(), 100.5);
}

TEST(ModelsJsonMessage, KeyPathNamesTheFailingAttachmentField)
{
    MailMessage message = test::sampleMessage();
    // The sample message has to bring exactly one attachment of its own, so that the two appended
    // here land at indexes 1 and 2.
    message.attachments.append(test::sampleIncomingAttachment("att-2"));
    message.attachments.append(test::sampleIncomingAttachment("att-3"));
    QJsonObject object = SnoozedMessageRecord{message, sampleDate()}.toJson();
    // Qt's JSON accessors return copies, so editing "third" does not touch "object". Each changed
    // level has to be put back into its parent, from the innermost outwards: attachment, array,
    // message, record.
    QJsonObject inner = object.value("message").toObject();
    QJsonArray attachments = inner.value("attachments").toArray();
    QJsonObject third = attachments.at(2).toObject();
    third.insert("size", "big");
    attachments.replace(2, third);
    inner.insert("attachments", attachments);
    object.insert("message", inner);
    try {
        json::decode<SnoozedMessageRecord>(QJsonDocument(object).toJson());
        FAIL() << "decoded";
    } catch (const json::DecodeError &error) {
        // The path joins nested keys with dots and gives the zero-based array index in brackets,
        // so the third attachment is [2].
        EXPECT_EQ(error.path(), "message.attachments[2].size");
    }
}

} // namespace
} // namespace pelmar
