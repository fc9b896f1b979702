// Tests of outgoing mail, drafts and queued sends: the optional keys that differ between
// them, and the compose-mode identifiers and equality.
#include "models/ComposeMode.h"
#include "models/PendingSend.h"
#include "ModelSamples.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

TEST(ModelsPendingSend, WithoutOptionalKeysReadsBackNotFailedAndWithoutIdentity)
{
    // The final nullopt is the delivery error, so the send starts as not failed; the next two
    // lines clear the optional fields inside the message.
    PendingSend send{QUuid::createUuid(), QStringLiteral("ann@example.com"), test::sampleOutgoing(), test::sampleDate(10),
                     test::sampleDate(5), std::nullopt};
    send.message.deliveryID.reset();
    send.message.senderIdentity.reset();
    const QByteArray encoded = json::encode(send);
    // Searches the raw bytes, so an empty optional must be left out altogether: a key written with
    // a null value would fail here.
    EXPECT_FALSE(encoded.contains("deliveryID"));
    EXPECT_FALSE(encoded.contains("senderIdentity"));
    EXPECT_FALSE(encoded.contains("deliveryError"));
    const PendingSend back = json::decode<PendingSend>(encoded);
    EXPECT_FALSE(back.message.deliveryID);
    EXPECT_FALSE(back.message.senderIdentity);
    EXPECT_FALSE(back.deliveryError);
    // Whole-value equality also covers the fields not named above, such as the two dates, the id
    // and the account.
    EXPECT_EQ(back, send);
}

TEST(ModelsOutgoing, TheOriginalOfAReplyOrForwardTravelsAndOlderFilesHaveNone)
{
    OutgoingMessage message = test::sampleOutgoing();
    // Encoding before the original fields are set stands for a file written without them: the keys
    // are absent, and decoding must accept that and leave the id empty.
    const QByteArray older = json::encode(message);
    EXPECT_FALSE(older.contains("original"));
    EXPECT_FALSE(json::decode<OutgoingMessage>(older).originalMessageID);

    message.originalMessageID = QStringLiteral("imapmsg:SU5CT1g:7");
    message.originalAccountID = QStringLiteral("imap:ann@example.com");
    message.forwardsOriginal = true;
    // With all three fields set, comparing the whole message proves that each one survives
    // encoding and decoding.
    EXPECT_EQ(json::decode<OutgoingMessage>(json::encode(message)), message);
}

TEST(ModelsOutgoing, CcIsRequiredOnAMessageButOptionalOnADraft)
{
    // Takes a valid encoded message and drops one key, so the missing "cc" is the sole reason for
    // the error.
    EXPECT_THROW(json::decode<OutgoingMessage>(test::jsonWithout(test::sampleOutgoing().toJson(), "cc")), json::DecodeError);
    const MailDraft draft = json::decode<MailDraft>(test::jsonWithout(test::sampleDraft().toJson(), "cc"));
    // A draft may be incomplete, so the same missing key reads as an absent value rather than an
    // error, and the neighbouring "bcc" is still read.
    EXPECT_FALSE(draft.cc);
    EXPECT_EQ(draft.bcc, QString("dora@example.com"));
}

TEST(ModelsDraftKind, RawValues)
{
    // Pins the order of the list as well as its members.
    EXPECT_EQ(allCases<MailDraftKind>(), (QList<MailDraftKind>{MailDraftKind::new_, MailDraftKind::reply, MailDraftKind::forward}));
    EXPECT_EQ(rawValue(MailDraftKind::new_), "new");
    EXPECT_EQ(fromRawValue<MailDraftKind>(u"new"), MailDraftKind::new_);
    // The underscore is there because "new" is a C++ keyword. It belongs to the enumerator name
    // alone; the stored text is "new", and "new_" must be rejected.
    EXPECT_FALSE(fromRawValue<MailDraftKind>(u"new_"));
}

// The name is fixed to Bob, so a test that needs contacts differing by name has to change it
// afterwards.
MailContact contact(const QString &account, const QString &email)
{
    return {account, QStringLiteral("Bob"), email, test::sampleDate()};
}

TEST(ModelsComposeMode, IdentifiersPerCase)
{
    const MailMessage message = test::sampleMessage(QStringLiteral("18c2f"));
    const MailDraft draft = test::sampleDraft();
    // In the newTo case the email is lower-cased while the account keeps its letters. The
    // suggested text of an AI reply does not appear in its identifier, and a default-constructed
    // mode matches new_().
    const std::pair<ComposeMode, QString> cases[] = {
        {ComposeMode(), "new"},
        {ComposeMode::new_(), "new"},
        {ComposeMode::newTo(contact("Imap:Ann@Example.com", "Bob.Smith@Example.COM")), "new-to-Imap:Ann@Example.com|bob.smith@example.com"},
        {ComposeMode::reply(message), "reply-18c2f"},
        {ComposeMode::replyAll(message), "reply-all-18c2f"},
        {ComposeMode::aiReply(message, QStringLiteral("Sure!")), "ai-reply-18c2f"},
        {ComposeMode::forward(message), "forward-18c2f"},
        {ComposeMode::draft(draft), "draft-3F2504E0-4F89-41D3-9A0C-0305E82C3301"},
    };
    for (const auto &[mode, expected] : cases)
        EXPECT_EQ(mode.id(), expected);
}

TEST(ModelsComposeMode, DraftIdentifierIsTheCanonicalUpperCaseUuid)
{
    const MailDraft draft = test::sampleDraft();
    const QString id = ComposeMode::draft(draft).id();
    // The anchored pattern allows no braces and no lower-case digits, both of which
    // QUuid::toString() produces by default, so the identifier has to be converted.
    EXPECT_TRUE(QRegularExpression("^draft-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(ComposeMode::draft(draft).id(), id);
    // The identifier depends on the draft's id and not its content, so editing the subject must
    // leave it unchanged.
    MailDraft edited = draft;
    edited.subject = QStringLiteral("changed");
    EXPECT_EQ(ComposeMode::draft(edited).id(), id);
}

TEST(ModelsComposeMode, EqualityComparesCaseAndAllAssociatedValues)
{
    const MailMessage message = test::sampleMessage();
    const ComposeMode first = ComposeMode::aiReply(message, QStringLiteral("Yes"));
    const ComposeMode second = ComposeMode::aiReply(message, QStringLiteral("No"));
    // The two replies share an identifier but differ in text, so equal identifiers do not imply
    // equal modes; comparing values needs operator==.
    EXPECT_EQ(first.id(), second.id());
    EXPECT_NE(first, second);
    EXPECT_EQ(first, ComposeMode::aiReply(message, QStringLiteral("Yes")));

    // Same message, different case.
    EXPECT_NE(ComposeMode::reply(message), ComposeMode::forward(message));
    // Same case, message differing in one field only.
    MailMessage read = message;
    // Relies on the sample message being unread; otherwise the copy would equal the original and
    // the next check would fail.
    read.isUnread = false;
    EXPECT_NE(ComposeMode::reply(message), ComposeMode::reply(read));
    // Contacts with the same identifier but another name.
    MailContact bob = contact("a", "bob@example.com");
    MailContact renamed = bob;
    renamed.name = QStringLiteral("Robert");
    EXPECT_EQ(ComposeMode::newTo(bob).id(), ComposeMode::newTo(renamed).id());
    EXPECT_NE(ComposeMode::newTo(bob), ComposeMode::newTo(renamed));
    EXPECT_EQ(ComposeMode::new_(), ComposeMode());

    const ComposeMode mode = ComposeMode::aiReply(message, QStringLiteral("Yes"));
    EXPECT_EQ(mode.kind(), ComposeMode::Kind::aiReply);
    // Must stop the test on null, since the pointer is dereferenced on the next line.
    ASSERT_NE(mode.message(), nullptr);
    EXPECT_EQ(*mode.message(), message);
    EXPECT_EQ(mode.aiText(), "Yes");
    // Accessors for values that this case does not carry return null, so callers have to check the
    // kind or the pointer before using them.
    EXPECT_EQ(mode.contact(), nullptr);
    EXPECT_EQ(mode.savedDraft(), nullptr);
}

} // namespace
} // namespace pelmar
