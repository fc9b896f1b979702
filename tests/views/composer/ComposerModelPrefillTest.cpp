// Tests of the composer's prefill per compose mode: recipients, subjects, bodies, the
// sending identity found in a message, the signature flag and the title.
#include "ComposerFixtures.h"

#include "support/richtext/RtfWriter.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QTextDocument>

using namespace pelmar;
using namespace pelmar::test;
using namespace Qt::StringLiterals;

namespace {

// Checks what a composer model holds once it has been made for a compose mode. A fixture builds
// the model and its make call also runs the prefill, unless a false second argument leaves that to
// the test, so whatever the prefill should see has to be set on the fixture beforehand. Two
// parameterised suites run tables of modes and of addressed identities. The other tests take
// forwarded bodies, reply-all recipients, identity changes, drafts, initial values and signature
// content one at a time.
MailMessage withSubject(const QString &subject)
{
    MailMessage message = receivedMessage();
    message.subject = subject;
    return message;
}

// One row of the mode table: the mode to open and what the model must then show. Bcc, sending
// identity and attachments have no column, because the test expects them empty for every row.
struct PrefillCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char *name;
    ComposeMode mode;
    QString to;
    QString cc;
    bool showsCcBcc;
    QString subject;
    QString body;
    QString title;
};

class ComposerPrefill : public ::testing::TestWithParam<PrefillCase>
{
};

TEST_P(ComposerPrefill, FillsRecipientsSubjectBodyAndTitle)
{
    const PrefillCase &c = GetParam();
    ComposerFixture fixture;
    const auto model = fixture.make(c.mode);
    EXPECT_EQ(model->to(), c.to);
    EXPECT_EQ(model->cc(), c.cc);
    // QString compares a null and an empty string as equal, so the rows can write {} for "nothing
    // filled in" whichever of the two the model returns.
    EXPECT_EQ(model->bcc(), QString());
    EXPECT_EQ(model->showsCcBcc(), c.showsCcBcc);
    EXPECT_EQ(model->subject(), c.subject);
    EXPECT_EQ(model->richBody().plainText(), c.body);
    EXPECT_EQ(model->composerTitle(), c.title);
    EXPECT_EQ(model->senderIdentity(), QString()) << "the message is addressed to the account, not an identity";
    EXPECT_TRUE(model->attachments().isEmpty()) << "a forward does not carry the message's attachments";
}

// Fixes the account and leaves the date at its default, since the rows that use it differ only in
// name and address.
MailContact contact(const QString &name, const QString &email)
{
    return MailContact{u"acct-1"_s, name, email, Date{}};
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ComposerPrefill,
    ::testing::Values(
        PrefillCase{"New", ComposeMode::new_(), {}, {}, false, {}, {}, u"New Message"_s},
        PrefillCase{"NewToNamedContact", ComposeMode::newTo(contact(u"Dora Dee"_s, u"dora@example.com"_s)),
                    u"Dora Dee <dora@example.com>"_s, {}, false, {}, {}, u"New Message"_s},
        PrefillCase{"NewToContactNamedByItsAddress",
                    ComposeMode::newTo(contact(u"Dora@Example.com"_s, u"dora@example.com"_s)), u"dora@example.com"_s,
                    {}, false, {}, {}, u"New Message"_s},
        PrefillCase{"ReplyAddsRe", ComposeMode::reply(withSubject(u"Lunch"_s)), u"colleague@work.example"_s, {}, false,
                    u"Re: Lunch"_s, {}, u"Reply"_s},
        PrefillCase{"ReplyKeepsExactRe", ComposeMode::reply(withSubject(u"Re: Lunch"_s)),
                    u"colleague@work.example"_s, {}, false, u"Re: Lunch"_s, {}, u"Reply"_s},
        PrefillCase{"ReplyKeepsReWithoutBlank", ComposeMode::reply(withSubject(u"Re:Lunch"_s)),
                    u"colleague@work.example"_s, {}, false, u"Re:Lunch"_s, {}, u"Reply"_s},
        PrefillCase{"ReplyPrefixIsCaseSensitive", ComposeMode::reply(withSubject(u"RE: Lunch"_s)),
                    u"colleague@work.example"_s, {}, false, u"Re: RE: Lunch"_s, {}, u"Reply"_s},
        PrefillCase{"ReplyToEmptySubject", ComposeMode::reply(withSubject(QString())), u"colleague@work.example"_s, {},
                    false, u"Re: "_s, {}, u"Reply"_s},
        PrefillCase{"ReplyAllCcsOthersOnceInOrder", ComposeMode::replyAll(receivedMessage()),
                    u"colleague@work.example"_s, u"Ann Other <ann.other@work.example>, Ben <ben@work.example>"_s,
                    true, u"Re: Lunch"_s, {}, u"Reply All"_s},
        PrefillCase{"AIReplyTakesTheWrittenText",
                    ComposeMode::aiReply(withSubject(u"Lunch"_s), u"Noon works.\nSee you"_s),
                    u"colleague@work.example"_s, {}, false, u"Re: Lunch"_s, u"Noon works.\nSee you"_s, u"Reply"_s},
        PrefillCase{"ForwardKeepsExactFwd", ComposeMode::forward(withSubject(u"Fwd: Lunch"_s)), {}, {}, false,
                    u"Fwd: Lunch"_s, ComposerModel::forwardedBody(withSubject(u"Fwd: Lunch"_s)), u"Forward"_s},
        PrefillCase{"ForwardPrefixesOtherForms", ComposeMode::forward(withSubject(u"FW: Lunch"_s)), {}, {}, false,
                    u"Fwd: FW: Lunch"_s, ComposerModel::forwardedBody(withSubject(u"FW: Lunch"_s)), u"Forward"_s}),
    [](const ::testing::TestParamInfo<PrefillCase> &info) { return info.param.name; });

TEST(ComposerForward, BodyIsTheForwardBlockAfterTwoEmptyLines)
{
    MailMessage message = receivedMessage();
    // The expected text below has no line for this attachment: the block lists only sender, date,
    // subject and recipients above the body.
    message.attachments = {IncomingAttachment{}};
    // Formatted here with the running machine's locale and time zone, so the comparison holds
    // wherever the test runs.
    const QString date = QLocale().toString(message.receivedAt.toQDateTime().toLocalTime(), QLocale::ShortFormat);
    EXPECT_EQ(ComposerModel::forwardedBody(message),
              u"\n\n---------- Forwarded message ----------\nFrom: Colleague <colleague@work.example>\nDate: "_s + date
                  + u"\nSubject: Lunch\nTo: me@example.com, Ann Other <ann.other@work.example>\n\n"
                    u"Shall we meet at noon?\nC."_s);
    // An invalid date would format to an empty string on both sides and let the comparison above
    // pass with nothing after "Date: ".
    ASSERT_FALSE(date.isEmpty());
}

TEST(ComposerForward, TheOriginalsBodyFollowsTheBlockOnceItArrives)
{
    ComposerFixture fixture;
    MailMessage listed = receivedMessage();
    // Has to be copied before the next line clears the body, as it stands for the same message
    // once its text has arrived.
    const MailMessage full = listed;
    listed.body.clear();
    // With no body, this ends at the blank line after "To:", which is why the arriving body can be
    // joined straight onto it below.
    const QString block = ComposerModel::forwardedBody(listed);

    // Arriving untouched, or after the user wrote above the block: the body follows it.
    const auto untouched = fixture.make(ComposeMode::forward(listed));
    ASSERT_EQ(untouched->richBody().plainText(), block);
    untouched->completeForwardedBody(full);
    EXPECT_EQ(untouched->richBody().plainText(), block + full.body);

    const auto written = fixture.make(ComposeMode::forward(listed));
    // The body now ends with the block but no longer equals it, so the completion cannot depend on
    // an untouched composer.
    written->setRichBody(RichText::fromPlainText(u"See below."_s + block));
    written->completeForwardedBody(full);
    EXPECT_EQ(written->richBody().plainText(), u"See below."_s + block + full.body);

    // Another message, or a block the user has changed, is left alone.
    const auto other = fixture.make(ComposeMode::forward(listed));
    MailMessage stranger = full;
    // Everything else still matches the forwarded message, so the id alone must make the model
    // refuse this body.
    stranger.id = u"other"_s;
    other->completeForwardedBody(stranger);
    EXPECT_EQ(other->richBody().plainText(), block);
    const auto edited = fixture.make(ComposeMode::forward(listed));
    // The block is gone from the text, so there is no place left for the original's body to
    // follow.
    edited->setRichBody(RichText::fromPlainText(u"Only this."_s));
    edited->completeForwardedBody(full);
    EXPECT_EQ(edited->richBody().plainText(), u"Only this."_s);
}

TEST(ComposerReplyAll, OnlyRecipientIsTheUserGivesNoCcAndHiddenRows)
{
    ComposerFixture fixture;
    MailMessage message = receivedMessage();
    // The user's own address is recognised despite the display name and the other capitals. That
    // leaves nobody to copy, and with Cc empty the rows stay hidden.
    message.recipients = {u"Me <ME@example.com>"_s};
    message.ccRecipients = {};
    const auto model = fixture.make(ComposeMode::replyAll(message));
    EXPECT_EQ(model->cc(), QString());
    EXPECT_FALSE(model->showsCcBcc());
}

TEST(ComposerReplyAll, SenderAndTheAccountsIdentitiesAreNeverCopied)
{
    ComposerFixture fixture;
    MailMessage message = receivedMessage();
    // One list entry holds two addresses, so it has to be split before comparing. The first is the
    // sender, who is already in To, and the second is an identity of this account; both drop out.
    message.recipients = {u"colleague@work.example, sales@shop.example"_s};
    message.ccRecipients = {u"other@x.example, zed@work.example"_s};
    const auto model = fixture.make(ComposeMode::replyAll(message));
    // other@x.example is an identity of another account: it stays a recipient.
    EXPECT_EQ(model->cc(), u"other@x.example, zed@work.example"_s);
}

TEST(ComposerReplyAll, WithoutAccountOnlyTheSenderIsExcluded)
{
    ComposerFixture fixture;
    fixture.context.account.reset();
    const auto model = fixture.make(ComposeMode::replyAll(receivedMessage()));
    EXPECT_EQ(model->cc(), u"me@example.com, Ann Other <ann.other@work.example>, Ben <ben@work.example>"_s);
    EXPECT_TRUE(model->includeSignature()) << "the default preference is enabled";
    EXPECT_FALSE(model->hasSignatureContent());
}

// --- Sending identity found in the message ---

struct IdentityCase
{
    const char *name;
    QList<QString> to;
    QList<QString> cc;
    QString expectedIdentity;
};

class ComposerIdentityFromMessage : public ::testing::TestWithParam<IdentityCase>
{
};

TEST_P(ComposerIdentityFromMessage, ChoosesTheAccountsIdentityAddressedInTo)
{
    const IdentityCase &c = GetParam();
    ComposerFixture fixture;
    // The account's signature is on and both identities' are off, so the signature flag shows
    // which preference was applied: it stays on only when no identity was chosen.
    fixture.signatures->byKey[u"acct-1"_s] = SignaturePreference{u"Me"_s, true, {}, {}, {}, {}, {}};
    fixture.signatures->byKey[u"ann@x.example"_s] = SignaturePreference{u"Ann"_s, false, {}, {}, {}, {}, {}};
    fixture.signatures->byKey[u"sales@shop.example"_s] = SignaturePreference{u"Sales"_s, false, {}, {}, {}, {}, {}};
    MailMessage message = receivedMessage();
    message.recipients = c.to;
    message.ccRecipients = c.cc;
    const auto model = fixture.make(ComposeMode::reply(message));
    EXPECT_EQ(model->senderIdentity(), c.expectedIdentity);
    EXPECT_EQ(model->includeSignature(), c.expectedIdentity.isEmpty())
        << "the chosen identity's signature setting (off) replaces the account's (on)";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComposerIdentityFromMessage,
    ::testing::Values(
        IdentityCase{"NamedEntryOtherCapitals", {u"Ann <ANN@X.example>"_s}, {}, u"ann@x.example"_s},
        IdentityCase{"SecondEntryOfTo", {u"me@example.com"_s, u"sales@shop.example"_s}, {}, u"Sales@Shop.example"_s},
        IdentityCase{"SavedOrderWins", {u"sales@shop.example, ann@x.example"_s}, {}, u"ann@x.example"_s},
        IdentityCase{"OnlyInCcIsNotSearched", {u"me@example.com"_s}, {u"ann@x.example"_s}, QString()},
        IdentityCase{"IdentityOfAnotherAccount", {u"other@x.example"_s}, {}, QString()},
        IdentityCase{"LongerAddressContainingIt", {u"joann@x.example"_s}, {}, QString()},
        IdentityCase{"AddressInsideAnotherDomain", {u"ann@x.example.org"_s}, {}, QString()}),
    [](const ::testing::TestParamInfo<IdentityCase> &info) { return info.param.name; });

TEST(ComposerIdentity, ForwardKeepsTheSelectedIdentity)
{
    ComposerFixture fixture;
    // Differs from the identity the message is addressed to, so each result below shows whether
    // the selection or the message decided.
    fixture.context.selectedSendingIdentity = SendingIdentity{u"Sales@Shop.example"_s, u"acct-1"_s};
    MailMessage message = receivedMessage();
    message.recipients = {u"ann@x.example"_s};
    EXPECT_EQ(fixture.make(ComposeMode::forward(message))->senderIdentity(), u"Sales@Shop.example"_s);
    EXPECT_EQ(fixture.make(ComposeMode::reply(message))->senderIdentity(), u"ann@x.example"_s);
    // The context is read again at each make, so only the reply made after this line is without an
    // account.
    fixture.context.account.reset();
    EXPECT_EQ(fixture.make(ComposeMode::reply(message))->senderIdentity(), u"Sales@Shop.example"_s)
        << "without an account no identity is chosen from the message";
}

TEST(ComposerIdentity, ChangeTakesTheNewIdentitysSignatureSetting)
{
    ComposerFixture fixture;
    // On for the account and off for the identity, so a change of sender is visible in the flag.
    fixture.signatures->byKey[u"acct-1"_s] = SignaturePreference{u"Me"_s, true, {}, {}, {}, {}, {}};
    fixture.signatures->byKey[u"sales@shop.example"_s] = SignaturePreference{u"Sales"_s, false, {}, {}, {}, {}, {}};
    const auto model = fixture.make(ComposeMode::new_());
    EXPECT_TRUE(model->includeSignature());
    EXPECT_EQ(model->signatureKey(), u"acct-1"_s);
    model->setSenderIdentity(u"Sales@Shop.example"_s);
    EXPECT_EQ(model->signatureKey(), u"sales@shop.example"_s) << "identities key their signature in lower case";
    EXPECT_FALSE(model->includeSignature());
    EXPECT_FALSE(model->usesGmail()) << "an identity sends through the relay";
    // Switched on by hand against the identity's stored "off". Had setting the same identity again
    // reapplied the stored value, the flag would fall back to false.
    model->setIncludeSignature(true);
    model->setSenderIdentity(u"Sales@Shop.example"_s);
    EXPECT_TRUE(model->includeSignature()) << "the same value is no change";
    model->setSenderIdentity(QString());
    EXPECT_TRUE(model->includeSignature());
    EXPECT_TRUE(model->usesGmail());
}

// --- Drafts ---

MailDraft savedDraft()
{
    MailDraft draft;
    draft.id = QUuid::createUuid();
    draft.accountID = u"acct-1"_s;
    draft.kind = MailDraftKind::reply;
    draft.senderIdentity = u"ann@x.example"_s;
    // The trailing separator must come back unchanged: restoring a draft does not tidy its
    // recipients.
    draft.to = u"bob@example.com, "_s;
    draft.bcc = u"hidden@example.com"_s;
    draft.subject = u"Re: Plans"_s;
    QTextDocument body;
    body.setHtml(u"<p>Hello <b>Bob</b></p>"_s);
    // Stored as real RTF, so restoring the draft exercises the reader as well.
    draft.bodyRTF = RtfWriter::write(body);
    // Differs from the RTF's text, "Hello Bob", so a test can tell which of the two the body came
    // from.
    draft.bodyPreview = u"Hello Bob (preview)"_s;
    draft.includeSignature = false;
    draft.threadID = u"thread-9"_s;
    draft.inReplyTo = u"<parent@example.com>"_s;
    MailAttachment attachment;
    attachment.id = QUuid::createUuid();
    attachment.fileName = u"a.txt"_s;
    attachment.data = "abc";
    draft.attachments = {attachment};
    return draft;
}

TEST(ComposerDraft, RestoresItsOwnValuesAndKeepsItsSignatureFlag)
{
    ComposerFixture fixture;
    // A competing selection: the draft's saved identity has to win over it.
    fixture.context.selectedSendingIdentity = SendingIdentity{u"Sales@Shop.example"_s, u"acct-1"_s};
    fixture.signatures->byKey[u"ann@x.example"_s] = SignaturePreference{u"Ann"_s, true, {}, {}, {}, {}, {}};
    const MailDraft draft = savedDraft();
    const auto model = fixture.make(ComposeMode::draft(draft));
    EXPECT_EQ(model->senderIdentity(), u"ann@x.example"_s);
    EXPECT_EQ(model->to(), u"bob@example.com, "_s);
    EXPECT_EQ(model->cc(), QString());
    EXPECT_EQ(model->bcc(), u"hidden@example.com"_s);
    EXPECT_TRUE(model->showsCcBcc()) << "a Bcc alone shows the rows";
    EXPECT_EQ(model->subject(), u"Re: Plans"_s);
    EXPECT_EQ(model->richBody().plainText(), u"Hello Bob"_s);
    EXPECT_EQ(model->attachments(), draft.attachments);
    EXPECT_FALSE(model->includeSignature()) << "the draft's flag, though the identity's signature is enabled";
    EXPECT_EQ(model->composerTitle(), u"Reply Draft"_s);
    EXPECT_NE(model->deliveryID(), QString());
    // Back from the account's own address the draft's flag returns; from another
    // identity the identity's own setting applies.
    model->setSenderIdentity(QString());
    model->setSenderIdentity(u"ann@x.example"_s);
    EXPECT_FALSE(model->includeSignature());
    // This time ann is reached from another identity rather than from the account's own address,
    // so her stored setting, on, replaces the draft's off.
    model->setSenderIdentity(u"Sales@Shop.example"_s);
    model->setSenderIdentity(u"ann@x.example"_s);
    EXPECT_TRUE(model->includeSignature());
}

TEST(ComposerDraft, UnreadableOrEmptyRtfFallsBackToThePreview)
{
    MailDraft draft = savedDraft();
    // No data, an RTF document without text, and bytes that are not RTF. The first two must give
    // the preview; for the third, only some text is required, whatever its exact form.
    for (const QByteArray &rtf : {QByteArray(), QByteArray("{\\rtf1}"), QByteArray("not rtf at all {{{")}) {
        draft.bodyRTF = rtf;
        const QString text = ComposerModel::attributedBody(draft).plainText();
        if (rtf.startsWith("not"))
            EXPECT_FALSE(text.isEmpty()); // foreign text is read as text, never lost
        else
            EXPECT_EQ(text, u"Hello Bob (preview)"_s) << rtf.constData();
    }
}

TEST(ComposerDraft, TitleFollowsTheDraftsKind)
{
    ComposerFixture fixture;
    MailDraft draft = savedDraft();
    const std::pair<MailDraftKind, QString> cases[] = {{MailDraftKind::new_, u"Draft"_s},
                                                       {MailDraftKind::reply, u"Reply Draft"_s},
                                                       {MailDraftKind::forward, u"Forward Draft"_s}};
    for (const auto &[kind, title] : cases) {
        draft.kind = kind;
        // The title depends on the mode alone, so it is right even though the prefill has not run.
        EXPECT_EQ(fixture.make(ComposeMode::draft(draft), false)->composerTitle(), title);
    }
}

// --- Initial values ---

TEST(ComposerInitialValues, BeforePrefill)
{
    ComposerFixture fixture;
    const auto model = fixture.make(ComposeMode::reply(receivedMessage()), false);
    EXPECT_EQ(model->to(), QString());
    EXPECT_FALSE(model->includeSignature());
    // The proposed time is one hour after the fixture's clock, which both sides read.
    EXPECT_EQ(model->scheduledDate(), fixture.clock.now().addingSeconds(3600));
    const QString id = model->deliveryID();
    // QUuid writes its hex digits in lower case, so capitals are a rule of the model. The next
    // line relies on fromString giving a null UUID for text that is not one.
    EXPECT_EQ(id, id.toUpper());
    EXPECT_FALSE(QUuid::fromString(id).isNull());
    EXPECT_NE(id, fixture.make(ComposeMode::new_(), false)->deliveryID());
    EXPECT_EQ(model->editorController().textView(), nullptr);
    model->prefill();
    // Changed between the two calls so that a second run would show: it would put the message's
    // sender back into To.
    model->setTo(u"changed@example.com"_s);
    model->prefill();
    EXPECT_EQ(model->to(), u"changed@example.com"_s) << "the prefill runs once";
}

// No stored width gives 140, and a stored one is used up to 260: 300 becomes 260 while 100 stays.
// The widths are changed after the model is made and take effect at the next call, so the model
// keeps no copy.
TEST(ComposerSignaturePreview, LogoWidthIsCappedOrDefaulted)
{
    ComposerFixture fixture;
    const auto model = fixture.make(ComposeMode::new_());
    EXPECT_EQ(model->signaturePreviewLogoWidth(), 140);
    fixture.signatures->byKey[u"acct-1"_s].logoWidth = 300;
    EXPECT_EQ(model->signaturePreviewLogoWidth(), 260);
    fixture.signatures->byKey[u"acct-1"_s].logoWidth = 100;
    EXPECT_EQ(model->signaturePreviewLogoWidth(), 100);
}

TEST(ComposerSignature, ContentIsNonBlankTextOrALogo)
{
    ComposerFixture fixture;
    const auto model = fixture.make(ComposeMode::new_());
    auto &preference = fixture.signatures->byKey[u"acct-1"_s];
    preference.text = u" \n\t"_s;
    EXPECT_FALSE(model->hasSignatureContent());
    preference.logoData = QByteArray();
    EXPECT_TRUE(model->hasSignatureContent()) << "a stored logo counts, even an empty one";
    // Without this the logo alone would count as content, and the check of the text below would
    // prove nothing.
    preference.logoData.reset();
    preference.text = u" Best, Me"_s;
    EXPECT_TRUE(model->hasSignatureContent());
}

} // namespace
