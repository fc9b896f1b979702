// The header's and address block's rules without widgets: draft content, the draft a save
// writes per mode, templates in name order and applied, the To entry being typed and its
// completion; and the undo-send banner's title and detail texts.
#include "views/composer/ComposerModel.h"
#include "views/composer/PendingSendBanner.h"

#include "ComposerFixtures.h"

#include <gtest/gtest.h>

using namespace pelmar;
using namespace pelmar::test;
using namespace Qt::StringLiterals;

namespace {

// Checks the composer's text rules straight on the model, and the banner's on its static text
// functions, with no widget shown. Most model tests build a ComposeMode, let the fixture make a
// model from it, set fields and compare what the model derives: whether there is a draft worth
// keeping, the draft or template written, the recipient completion. Times are passed in as fixed
// dates, so created, updated and countdown values can be compared exactly.
TEST(ComposerHeaderRules, DraftContentCountsTypedTextAndFilesOnly)
{
    ComposerFixture fixture;
    auto model = fixture.make(ComposeMode::new_());
    EXPECT_FALSE(model->hasDraftContent());
    // Blanks and line breaks count as nothing typed, in the subject as in the body.
    model->setSubject(u" \n"_s);
    model->setRichBody(RichText::fromPlainText(u"  \n "_s));
    EXPECT_FALSE(model->hasDraftContent());
    EXPECT_TRUE(model->canSaveAsTemplate()); // a body of blanks may still become a template
    // One character in Bcc is enough, although subject and body are still blank.
    model->setBcc(u"x"_s);
    EXPECT_TRUE(model->hasDraftContent());

    // A second, untouched model shows that a file alone counts as content, with no text in any
    // field.
    auto withFile = fixture.make(ComposeMode::new_());
    MailAttachment file;
    file.id = QUuid::createUuid();
    file.data = "x";
    ASSERT_TRUE(withFile->addAttachments({file}));
    EXPECT_TRUE(withFile->hasDraftContent());
}

TEST(ComposerHeaderRules, TheDraftASaveWritesFollowsTheMode)
{
    ComposerFixture fixture;
    const Date now = Date::fromSecondsSinceReferenceDate(9e8);
    MailMessage withoutID = receivedMessage();
    // Without a Message-ID there is nothing to put in inReplyTo, but the reply still belongs to
    // its thread; the two fields are filled independently.
    withoutID.messageIDHeader.reset();

    auto reply = fixture.make(ComposeMode::reply(withoutID));
    reply->setCc(u" "_s);
    reply->setRichBody(RichText::fromPlainText(u"  Yes \n"_s));
    std::optional<MailDraft> draft = reply->draftForSaving(u"acct-1"_s, now);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->kind, MailDraftKind::reply);
    EXPECT_EQ(draft->threadID, u"thread-1"_s);
    EXPECT_FALSE(draft->inReplyTo.has_value());
    EXPECT_EQ(draft->cc, u" "_s); // typed text, untrimmed
    // Bcc was never set and is stored as absent, while the single blank typed in Cc above is
    // stored as it is.
    EXPECT_FALSE(draft->bcc.has_value());
    EXPECT_FALSE(draft->senderIdentity.has_value());
    // The preview is trimmed, but the stored RTF is not: reading it back below returns the blanks
    // and the line break.
    EXPECT_EQ(draft->bodyPreview, u"Yes"_s);
    EXPECT_FALSE(draft->bodyRTF.isEmpty());
    EXPECT_EQ(draft->createdAt, now);
    EXPECT_EQ(ComposerModel::attributedBody(*draft).plainText(), u"  Yes \n"_s);

    // The received message has a thread, but a forward starts a new conversation, so neither
    // thread nor inReplyTo is carried over.
    auto forward = fixture.make(ComposeMode::forward(receivedMessage()));
    draft = forward->draftForSaving(u"acct-1"_s, now);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->kind, MailDraftKind::forward);
    EXPECT_FALSE(draft->threadID.has_value());
    EXPECT_FALSE(draft->inReplyTo.has_value());

    // A saved forward that has a thread and inReplyTo of its own, unlike a fresh forward. Saving
    // it again must keep these values rather than work them out from the kind.
    MailDraft saved;
    saved.id = QUuid::createUuid();
    saved.kind = MailDraftKind::forward;
    saved.threadID = u"t"_s;
    saved.inReplyTo = u"<r@x>"_s;
    saved.senderIdentity = u"ann@x.example"_s;
    saved.createdAt = Date::fromSecondsSinceReferenceDate(1e8);
    auto reopened = fixture.make(ComposeMode::draft(saved));
    draft = reopened->draftForSaving(u"acct-1"_s, now);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->id, saved.id);
    EXPECT_EQ(draft->kind, MailDraftKind::forward);
    EXPECT_EQ(draft->threadID, u"t"_s);
    EXPECT_EQ(draft->inReplyTo, u"<r@x>"_s);
    EXPECT_EQ(draft->senderIdentity, u"ann@x.example"_s);
    // Saving again keeps the id and the creation date, so the draft is updated in place; only
    // updatedAt moves to `now`.
    EXPECT_EQ(draft->createdAt, saved.createdAt);
    EXPECT_EQ(draft->updatedAt, now);
}

TEST(ComposerHeaderRules, TemplatesSortByNameIgnoringCaseAndKeepTheOrderOfEqualNames)
{
    // The subject serves as a serial number, so the order of names that differ only in case can be
    // read from the result.
    const auto named = [](const QString &name, const QString &subject) {
        MailTemplate t;
        t.name = name;
        t.subject = subject;
        return t;
    };
    const QList<MailTemplate> sorted = ComposerModel::sortedByName(
        {named(u"beta"_s, u"1"_s), named(u"Alpha"_s, u"2"_s), named(u"alpha"_s, u"3"_s), named(u"Beta"_s, u"4"_s)});
    QStringList order;
    for (const MailTemplate &t : sorted)
        order << t.subject;
    // Alpha (2) stays before alpha (3), and beta (1) before Beta (4), as they were given; an
    // unstable sort could swap either pair.
    EXPECT_EQ(order, (QStringList{u"2"_s, u"3"_s, u"1"_s, u"4"_s}));
}

TEST(ComposerHeaderRules, ATemplateReplacesSubjectAndBodyOnly)
{
    ComposerFixture fixture;
    auto model = fixture.make(ComposeMode::reply(receivedMessage()));
    model->setRichBody(RichText::fromPlainText(u"Mine"_s));
    MailTemplate unreadable;
    unreadable.subject = QString();
    // This cannot be parsed as RTF, so apply has to fall back to the plain preview text. The empty
    // subject is applied as well and clears the reply's subject.
    unreadable.bodyRTF = "not rtf at all";
    unreadable.bodyPreview = u"From the preview"_s;
    model->apply(unreadable);
    EXPECT_EQ(model->subject(), QString());
    EXPECT_EQ(model->richBody().plainText(), u"From the preview"_s);
    EXPECT_EQ(model->to(), u"colleague@work.example"_s);

    // Opening the name editor discards the old name: with an empty subject it suggests "New
    // Template", otherwise the subject itself.
    model->setTemplateName(u"x"_s);
    model->openTemplateNameEditor();
    EXPECT_EQ(model->templateName(), u"New Template"_s);
    model->setSubject(u"Re: Lunch"_s);
    model->openTemplateNameEditor();
    EXPECT_EQ(model->templateName(), u"Re: Lunch"_s);
    const std::optional<MailTemplate> made = model->templateForSaving(Date::fromSecondsSinceReferenceDate(5));
    ASSERT_TRUE(made);
    // The body is emptied first, so the text seen after apply can only come from the template just
    // made.
    model->setRichBody(RichText());
    model->apply(*made);
    EXPECT_EQ(model->richBody().plainText(), u"From the preview"_s);
}

struct RecipientCase
{
    QString to;
    QString query;
    QString completed;
};

class ComposerRecipients : public ::testing::TestWithParam<RecipientCase>
{
};

// The query is the text after the last comma, trimmed. Choosing a contact replaces that entry,
// keeps those before it and moves the focus to To.
TEST_P(ComposerRecipients, TheLastEntryIsTheQueryAndTheChoiceReplacesIt)
{
    ComposerFixture fixture;
    auto model = fixture.make(ComposeMode::new_());
    model->setTo(GetParam().to);
    EXPECT_EQ(model->activeRecipientQuery(), GetParam().query);
    MailContact bob;
    bob.name = u"Bob"_s;
    bob.email = u"bob@example.org"_s;
    model->selectRecipient(bob);
    EXPECT_EQ(model->to(), GetParam().completed);
    EXPECT_TRUE(model->isToFocused());
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ComposerRecipients,
    ::testing::Values(RecipientCase{u"bo"_s, u"bo"_s, u"Bob <bob@example.org>"_s},
                      RecipientCase{QString(), QString(), u"Bob <bob@example.org>"_s},
                      RecipientCase{u"Ann <a@x.org>, bo"_s, u"bo"_s, u"Ann <a@x.org>, Bob <bob@example.org>"_s},
                      RecipientCase{u"a@x.org,,  b"_s, u"b"_s, u"a@x.org, Bob <bob@example.org>"_s},
                      RecipientCase{u"a@x.org, "_s, QString(), u"a@x.org, Bob <bob@example.org>"_s}));

TEST(ComposerRecipientsFrom, OnlyTheAccountsOwnIdentitiesAreOffered)
{
    ComposerFixture fixture;
    auto model = fixture.make(ComposeMode::new_());
    // The empty entry comes first and stands for no explicit identity; it remains as the only
    // choice when there is no account. The addresses keep their capitals.
    EXPECT_EQ(model->senderIdentityOptions(), (QList<QString>{QString(), u"ann@x.example"_s, u"Sales@Shop.example"_s}));
    fixture.context.account.reset();
    EXPECT_EQ(fixture.make(ComposeMode::new_())->senderIdentityOptions(), QList<QString>{QString()});
}

// ---- The banner's texts ---------------------------------------------------------------------

struct BannerCase
{
    // Zero or negative once the send time has been reached or passed.
    double secondsLeft;
    QString title;
};

TEST(PendingSendBannerText, TitleRoundsTheSecondsLeftUp)
{
    const Date now = Date::fromSecondsSinceReferenceDate(1000);
    // 9.2 seconds show as 10 and 0.4 as 1, so the countdown does not show zero while time is left.
    // From zero downwards the number gives way to "Sending…".
    for (const BannerCase &c : {BannerCase{9.2, u"Sending in 10 seconds"_s}, BannerCase{1.0, u"Sending in 1 second"_s},
                                BannerCase{0.4, u"Sending in 1 second"_s}, BannerCase{0, u"Sending…"_s},
                                BannerCase{-3, u"Sending…"_s}}) {
        PendingSend pending;
        pending.sendAt = now.addingSeconds(c.secondsLeft);
        EXPECT_EQ(PendingSendBanner::statusTitle(pending, now), c.title) << c.secondsLeft;
        // A delivery error takes precedence over the countdown, whatever time is left.
        pending.deliveryError = u"x"_s;
        EXPECT_EQ(PendingSendBanner::statusTitle(pending, now), u"Message not sent"_s);
    }
}

TEST(PendingSendBannerText, DetailNamesRecipientsSubjectAndTheQueue)
{
    PendingSend pending;
    pending.message.to = u"Ann <a@x.org>, b@y.org"_s;
    EXPECT_EQ(PendingSendBanner::statusDetail(pending, 1), u"To: Ann <a@x.org>, b@y.org · (No subject)"_s);
    pending.message.subject = u"Plans"_s;
    // The count includes the send being shown, so 3 gives "+2 queued" and 1 gives no suffix.
    EXPECT_EQ(PendingSendBanner::statusDetail(pending, 3), u"To: Ann <a@x.org>, b@y.org · Plans · +2 queued"_s);
    // With an error, its text replaces the whole line, including recipients and queue.
    pending.deliveryError = u"Mailbox full."_s;
    EXPECT_EQ(PendingSendBanner::statusDetail(pending, 3), u"Mailbox full."_s);
}

} // namespace
