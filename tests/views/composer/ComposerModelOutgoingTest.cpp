// Tests of what the composer sends: the outgoing message's fields per mode, the signature
// block and its placement, the HTML body with the logo, the logo link check and the
// inline logo part.
#include "ComposerFixtures.h"

#include "support/richtext/RichTextAttributes.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using namespace pelmar;
using namespace pelmar::test;
using namespace Qt::StringLiterals;

namespace {

// Follows a message from the composer's fields to what is handed over for sending: the plain body,
// the HTML body, the thread fields and the attachments. Each test sets the signature preference
// under the account's key, makes a model from a ComposeMode and compares the results. The
// signature takes part in two ways: its text is placed into the body before either form is
// produced, while its logo appears as an HTML tag and as an inline attachment joined by one
// content id. The logo tests change the preference while a model exists, since the model reads it
// again on each call.
const QByteArray logoBytes("\x89PNG\r\n\x1a\nlogo", 12);

RichText boldHello()
{
    QTextDocument document;
    QTextCursor cursor(&document);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(u"Hello"_s, bold);
    cursor.insertText(u" there"_s, QTextCharFormat());
    return RichText::fromDocument(document);
}

// A format belongs to a run of text, so this finds the block holding the position and then the
// fragment within it. When no fragment contains the position, as in an empty block, the result is
// a default format.
QTextCharFormat formatAt(const QTextDocument &document, int position)
{
    const QTextBlock block = document.findBlock(position);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().contains(position))
            return it.fragment().charFormat();
    }
    return {};
}

TEST(ComposerOutgoingMessage, FieldsAsTypedAndThreadOfAReply)
{
    ComposerFixture fixture;
    const auto model = fixture.make(ComposeMode::reply(receivedMessage()));
    model->setTo(u" b@example.com; b@example.com ,"_s);
    model->setCc(u"c@example.com"_s);
    model->setBcc(u"d@example.com"_s);
    // Only hides the rows; the addresses set above must still be sent, so hiding is not the same
    // as clearing.
    model->setShowsCcBcc(false);
    model->setSubject(u"  Re: Lunch "_s);
    // Keeps the signature out, so the body can be compared with the typed text alone.
    model->setIncludeSignature(false);
    model->setRichBody(boldHello());

    const OutgoingMessage message = model->outgoingMessage();
    // No identity was chosen, and the field is left absent instead of being filled with the
    // account's address.
    EXPECT_EQ(message.senderIdentity, std::nullopt);
    EXPECT_EQ(message.deliveryID, model->deliveryID());
    // Blanks, the repeated address and the trailing comma all survive: the model passes on the
    // text as typed and does not parse it.
    EXPECT_EQ(message.to, u" b@example.com; b@example.com ,"_s);
    EXPECT_EQ(message.cc, u"c@example.com"_s) << "sent while the rows are hidden";
    EXPECT_EQ(message.bcc, u"d@example.com"_s);
    EXPECT_EQ(message.subject, u"  Re: Lunch "_s);
    EXPECT_EQ(message.body, u"Hello there"_s);
    ASSERT_TRUE(message.bodyHTML.has_value());
    EXPECT_TRUE(message.bodyHTML->contains(u"Hello"_s));
    EXPECT_EQ(message.threadID, u"thread-1"_s);
    EXPECT_EQ(message.inReplyTo, u"<abc@mail.work.example>"_s);
    EXPECT_TRUE(message.attachments.isEmpty());
    // Building the message twice gives the same delivery id, so two attempts from one composer can
    // be recognised as the same message.
    EXPECT_EQ(model->outgoingMessage().deliveryID, message.deliveryID) << "one delivery id per composer";
}

TEST(ComposerOutgoingMessage, ThreadAndInReplyToPerMode)
{
    ComposerFixture fixture;
    MailMessage withoutMessageID = receivedMessage();
    withoutMessageID.messageIDHeader.reset();
    MailDraft draft;
    draft.threadID = u"thread-d"_s;
    draft.inReplyTo = u"<d@example.com>"_s;
    // The original, for the provider to mark as answered or forwarded.
    enum class Original { none, answered, forwarded };
    struct Case
    {
        ComposeMode mode;
        std::optional<QString> threadID;
        std::optional<QString> inReplyTo;
        Original original;
    };
    // A forward names its original but takes no thread, while the replies carry both. A reply to a
    // message without a Message-ID keeps the thread and leaves inReplyTo absent. A draft returns
    // the thread fields stored in it and names no original.
    const Case cases[] = {
        {ComposeMode::new_(), std::nullopt, std::nullopt, Original::none},
        {ComposeMode::newTo(MailContact{}), std::nullopt, std::nullopt, Original::none},
        {ComposeMode::forward(receivedMessage()), std::nullopt, std::nullopt, Original::forwarded},
        {ComposeMode::reply(withoutMessageID), u"thread-1"_s, std::nullopt, Original::answered},
        {ComposeMode::replyAll(receivedMessage()), u"thread-1"_s, u"<abc@mail.work.example>"_s, Original::answered},
        {ComposeMode::aiReply(receivedMessage(), u"ok"_s), u"thread-1"_s, u"<abc@mail.work.example>"_s,
         Original::answered},
        {ComposeMode::draft(draft), u"thread-d"_s, u"<d@example.com>"_s, Original::none},
    };
    for (const Case &c : cases) {
        const OutgoingMessage message = fixture.make(c.mode)->outgoingMessage();
        EXPECT_EQ(message.threadID, c.threadID) << int(c.mode.kind());
        EXPECT_EQ(message.inReplyTo, c.inReplyTo) << int(c.mode.kind());
        if (c.original == Original::none) {
            EXPECT_FALSE(message.originalMessageID) << int(c.mode.kind());
            // Without an original only the absent id is checked; the account and the forward flag
            // are compared only where there is one.
            continue;
        }
        // The helper is called again for the comparison, so it has to give the same id on every
        // call.
        EXPECT_EQ(message.originalMessageID, receivedMessage().id) << int(c.mode.kind());
        EXPECT_EQ(message.originalAccountID, receivedMessage().accountID) << int(c.mode.kind());
        EXPECT_EQ(message.forwardsOriginal, c.original == Original::forwarded) << int(c.mode.kind());
    }
}

TEST(ComposerOutgoingMessage, LineBreaksWithinAParagraphArePlainLineBreaks)
{
    ComposerFixture fixture;
    const auto model = fixture.make(ComposeMode::new_());
    // Qt marks a line break inside a paragraph with U+2028. In the plain body it must become an
    // ordinary line break, like the one between paragraphs.
    model->setRichBody(RichText::fromPlainText(u"one"_s + QChar(QChar::LineSeparator) + u"two\nthree"_s));
    EXPECT_EQ(model->outgoingMessage().body, u"one\ntwo\nthree"_s);
}

TEST(ComposerOutgoingMessage, IdentityIsSentUnchanged)
{
    ComposerFixture fixture;
    const auto model = fixture.make(ComposeMode::new_());
    model->setSenderIdentity(u"Sales@Shop.example"_s);
    EXPECT_EQ(model->outgoingMessage().senderIdentity, u"Sales@Shop.example"_s);
}

// --- Signature block ---

struct SignatureCase
{
    const char *name;
    QString body;
    QString signature;
    // The switch in the composer; when it is off, a stored signature has no effect.
    bool include;
    QString expected;
};

class ComposerSignatureBlock : public ::testing::TestWithParam<SignatureCase>
{
};

TEST_P(ComposerSignatureBlock, PlacedAfterTheTextOrBeforeTheForward)
{
    const SignatureCase &c = GetParam();
    ComposerFixture fixture;
    fixture.signatures->byKey[u"acct-1"_s].text = c.signature;
    const auto model = fixture.make(ComposeMode::new_());
    model->setRichBody(RichText::fromPlainText(c.body));
    model->setIncludeSignature(c.include);
    EXPECT_EQ(model->attributedBodyForSending().plainText(), c.expected);
    // The same text is expected from the formatted body and from the message, so both must place
    // the signature alike.
    EXPECT_EQ(model->outgoingMessage().body, c.expected);
}

// The two leading line breaks belong to the block. The signature is inserted in front of them, so
// the blank line above the marker is kept.
const QString forwardBlock = u"\n\n---------- Forwarded message ----------\nFrom: A <a@x>\n\nbody"_s;

// For "FYI" followed by the block, "\n\n-- \nMe" goes in after the third character. Blankness is
// judged on trimmed text, but what is added is untrimmed: " \n\t " adds nothing, while " Me\n"
// keeps its blank and line break. With two markers, the signature goes before the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposerSignatureBlock,
    ::testing::Values(
        SignatureCase{"Appended", u"Hi"_s, u"Me"_s, true, u"Hi\n\n-- \nMe"_s},
        SignatureCase{"OffLeavesTheBody", u"Hi"_s, u"Me"_s, false, u"Hi"_s},
        SignatureCase{"BlankTextAddsNothing", u"Hi"_s, u" \n\t "_s, true, u"Hi"_s},
        SignatureCase{"AddedUntrimmed", u"Hi"_s, u" Me\n"_s, true, u"Hi\n\n-- \n Me\n"_s},
        SignatureCase{"BeforeTheForwardedBlock", u"FYI"_s + forwardBlock, u"Me"_s, true,
                      u"FYI\n\n-- \nMe"_s + forwardBlock},
        SignatureCase{"OnlyTheFirstMarkerCounts", u"x"_s + forwardBlock + forwardBlock, u"Me"_s, true,
                      u"x\n\n-- \nMe"_s + forwardBlock + forwardBlock},
        SignatureCase{"EmptyBody", QString(), u"Me"_s, true, u"\n\n-- \nMe"_s}),
    [](const ::testing::TestParamInfo<SignatureCase> &info) { return info.param.name; });

TEST(ComposerSignatureBlockFormats, TextAroundKeepsItsFormatsAndTheBlockHasNone)
{
    ComposerFixture fixture;
    fixture.signatures->byKey[u"acct-1"_s].text = u"Me"_s;
    const auto model = fixture.make(ComposeMode::new_());
    QTextDocument document;
    QTextCursor cursor(&document);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    // The bold run ends exactly where the signature is inserted. Text inserted there can easily
    // take on the format before it, so this is the place to check that it does not.
    cursor.insertText(u"FYI"_s, bold);
    cursor.insertText(forwardBlock, QTextCharFormat());
    model->setRichBody(RichText::fromDocument(document));

    const RichText sent = model->attributedBodyForSending();
    EXPECT_EQ(formatAt(sent.document(), 1).fontWeight(), QFont::Bold);
    // Paragraph breaks take one character in the plain text and one position in the document, so
    // the index found here can be used directly as a position.
    const int signature = int(sent.plainText().indexOf(u"Me"_s));
    EXPECT_NE(formatAt(sent.document(), signature).fontWeight(), QFont::Bold);
    EXPECT_EQ(model->richBody().plainText(), u"FYI"_s + forwardBlock) << "the editor's body is not changed";
}

// --- HTML body and logo ---

TEST(ComposerHTMLBody, UserTextIsEscaped)
{
    ComposerFixture fixture;
    fixture.signatures->byKey[u"acct-1"_s].text = u"<b>Me</b> & \"Co\""_s;
    const auto model = fixture.make(ComposeMode::new_());
    // Holds a script element, bare comparison signs and an image with an event handler, so both
    // markup and ordinary uses of the special characters are covered.
    model->setRichBody(RichText::fromPlainText(u"<script>alert(1)</script> a < b && c > d <img src=x onerror=y>"_s));
    const std::optional<QString> html = model->htmlBodyForSending();
    ASSERT_TRUE(html.has_value());
    EXPECT_FALSE(html->contains(u"<script"_s)) << html->toStdString();
    EXPECT_FALSE(html->contains(u"<img src=x"_s));
    EXPECT_FALSE(html->contains(u"<b>Me"_s));
    EXPECT_TRUE(html->contains(u"&lt;script&gt;alert(1)&lt;/script&gt;"_s));
    EXPECT_TRUE(html->contains(u"a &lt; b &amp;&amp; c &gt; d"_s));
    // Inside text a quotation mark is valid HTML with or without escaping, so either form is
    // accepted.
    EXPECT_TRUE(html->contains(u"&lt;b&gt;Me&lt;/b&gt; &amp; &quot;Co&quot;"_s)
                || html->contains(u"&lt;b&gt;Me&lt;/b&gt; &amp; \"Co\""_s));
}

TEST(ComposerHTMLBody, LogoGoesBeforeTheBodyEndAndOnlyWithTheSignature)
{
    ComposerFixture fixture;
    auto &preference = fixture.signatures->byKey[u"acct-1"_s];
    preference.logoData = logoBytes;
    const auto model = fixture.make(ComposeMode::new_());
    model->setRichBody(RichText::fromPlainText(u"Hi"_s));
    model->setIncludeSignature(true);
    const QString logo = *model->signatureLogoHTML();
    const QString html = *model->htmlBodyForSending();
    // The logo has to stand inside the document, directly before the closing tags; appended to the
    // finished HTML it would fall outside the body.
    EXPECT_TRUE(html.endsWith(logo + u"</body></html>"_s)) << html.toStdString();
    EXPECT_EQ(html.count(u"cid:pelmar-signature-logo"_s), 1);
    EXPECT_EQ(model->outgoingMessage().body, u"Hi"_s) << "a logo alone adds no text";

    // Switching the signature off has to remove the reference and the part together: a reference
    // alone would show a broken image, a part alone a stray attachment.
    model->setIncludeSignature(false);
    EXPECT_FALSE(model->htmlBodyForSending()->contains(u"cid:"_s));
    EXPECT_TRUE(model->signatureLogoAttachments().isEmpty());
    EXPECT_TRUE(model->outgoingMessage().attachments.isEmpty());
}

struct LogoWidthCase
{
    // Width kept in the preference; absent when none was chosen.
    std::optional<int> stored;
    int written;
};

TEST(ComposerLogoHTML, ExactTextAndWidthBounds)
{
    ComposerFixture fixture;
    auto &preference = fixture.signatures->byKey[u"acct-1"_s];
    const auto model = fixture.make(ComposeMode::new_());
    EXPECT_EQ(model->signatureLogoHTML(), std::nullopt) << "no logo data";
    // Setting the data is enough, even when it is empty: the tag depends on the value being
    // present, not on its bytes.
    preference.logoData = QByteArray();
    // An absent width becomes 140, and stored widths are held between 60 and 300: 10 is raised to
    // 60, 500 is lowered to 300, and the bounds themselves pass unchanged.
    const LogoWidthCase cases[] = {{std::nullopt, 140}, {10, 60}, {60, 60}, {200, 200}, {300, 300}, {500, 300}};
    for (const LogoWidthCase &c : cases) {
        preference.logoWidth = c.stored;
        EXPECT_EQ(model->signatureLogoHTML(),
                  u"<div style=\"margin-top:8px;\"><img src=\"cid:pelmar-signature-logo\" width=\""_s
                      + QString::number(c.written)
                      + u"\" alt=\"Signature logo\" style=\"display:block;max-width:100%;height:auto;border:0;\"></div>"_s);
    }
    preference.logoWidth.reset();
    // The blanks around the link are dropped and its ampersand is escaped for the attribute,
    // giving "b=1&amp;c=2".
    preference.logoLinkURL = u" https://example.com/a?b=1&c=2 "_s;
    EXPECT_EQ(model->signatureLogoHTML(),
              u"<div style=\"margin-top:8px;\"><a href=\"https://example.com/a?b=1&amp;c=2\"><img "
              u"src=\"cid:pelmar-signature-logo\" width=\"140\" alt=\"Signature logo\" "
              u"style=\"display:block;max-width:100%;height:auto;border:0;\"></a></div>"_s);
}

struct LinkCase
{
    const char *name;
    QString text;
    std::optional<QString> accepted; // the href written, or nothing when refused
};

class ComposerLogoLink : public ::testing::TestWithParam<LinkCase>
{
};

TEST_P(ComposerLogoLink, OnlyWebLinksWithAHostAreWritten)
{
    const LinkCase &c = GetParam();
    // The validator is called directly here, and the written HTML is checked below, so the
    // decision and its effect are tested separately.
    const std::optional<QUrl> url = ComposerModel::validatedSignatureURL(c.text);
    EXPECT_EQ(url.has_value(), c.accepted.has_value()) << c.text.toStdString();

    ComposerFixture fixture;
    auto &preference = fixture.signatures->byKey[u"acct-1"_s];
    preference.logoData = logoBytes;
    preference.logoLinkURL = c.text;
    const QString html = *fixture.make(ComposeMode::new_())->signatureLogoHTML();
    if (c.accepted) {
        EXPECT_TRUE(html.contains(u"<a href=\""_s + *c.accepted + u"\"><img"_s)) << html.toStdString();
    } else {
        // A refused link costs only the anchor; the image is written without it.
        EXPECT_FALSE(html.contains(u"<a"_s)) << html.toStdString();
        EXPECT_TRUE(html.contains(u"<img src=\"cid:pelmar-signature-logo\""_s)) << "the logo is still sent";
    }
    // Whatever was stored, the anchor cannot be left or given another attribute.
    const qsizetype href = html.indexOf(u"href=\""_s);
    // href=" has six characters, so the value starts at href + 6 and ends at the next quotation
    // mark. A quotation mark that got through would cut the value short, and the characters
    // checked here could then start a new tag or attribute.
    if (href >= 0) {
        const qsizetype close = html.indexOf(u'"', href + 6);
        const QString value = html.mid(href + 6, close - href - 6);
        EXPECT_FALSE(value.contains(u'<') || value.contains(u'>') || value.contains(u' ')) << value.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComposerLogoLink,
    ::testing::Values(
        LinkCase{"Https", u"https://example.com/"_s, u"https://example.com/"_s},
        LinkCase{"HttpUpperCaseScheme", u"HTTP://Example.com/Path"_s, u"http://example.com/Path"_s},
        LinkCase{"TrimmedAround", u"\n https://example.com \t"_s, u"https://example.com"_s},
        LinkCase{"AmpersandEscaped", u"https://e.example/?a=1&b=2"_s, u"https://e.example/?a=1&amp;b=2"_s},
        LinkCase{"NoScheme", u"example.com"_s, std::nullopt},
        LinkCase{"SchemeRelative", u"//example.com/x"_s, std::nullopt},
        LinkCase{"Mailto", u"mailto:me@example.com"_s, std::nullopt},
        LinkCase{"Javascript", u"javascript:alert(document.cookie)"_s, std::nullopt},
        LinkCase{"JavascriptMixedCase", u" JaVaScRiPt:alert(1)"_s, std::nullopt},
        LinkCase{"Data", u"data:text/html,<script>alert(1)</script>"_s, std::nullopt},
        LinkCase{"File", u"file:///etc/passwd"_s, std::nullopt},
        LinkCase{"NoHost", u"https:///path"_s, std::nullopt},
        LinkCase{"Empty", QString(), std::nullopt},
        LinkCase{"QuoteBreaksOut", u"https://example.com/\" onmouseover=\"alert(1)"_s, std::nullopt},
        LinkCase{"TagBreaksOut", u"https://example.com/\"><script>alert(1)</script>"_s, std::nullopt},
        LinkCase{"InnerLineBreak", u"https://example.com/a\nb"_s, std::nullopt},
        LinkCase{"Ftp", u"ftp://example.com/file"_s, std::nullopt}),
    [](const ::testing::TestParamInfo<LinkCase> &info) { return info.param.name; });

TEST(ComposerLogoPart, InlinePartWithDefaultsAndAFreshIdPerRead)
{
    ComposerFixture fixture;
    auto &preference = fixture.signatures->byKey[u"acct-1"_s];
    preference.logoData = logoBytes;
    const auto model = fixture.make(ComposeMode::new_());
    model->setIncludeSignature(true);
    const QList<MailAttachment> first = model->signatureLogoAttachments();
    ASSERT_EQ(first.size(), 1);
    // No file name or type is stored yet, so both fall back to PNG defaults.
    EXPECT_EQ(first[0].fileName, u"signature-logo.png"_s);
    EXPECT_EQ(first[0].mimeType, u"image/png"_s);
    EXPECT_EQ(first[0].data, logoBytes);
    EXPECT_EQ(first[0].contentID, u"pelmar-signature-logo"_s);
    // The part is built anew on each call and gets a new id, so an id kept from an earlier call
    // does not match a later part. The content id stays the same, as the HTML refers to it.
    const QList<MailAttachment> second = model->signatureLogoAttachments();
    EXPECT_NE(first[0].id, second[0].id);

    // Stored name and type replace the defaults, and the model already made picks them up.
    preference.logoFileName = u"logo.jpg"_s;
    preference.logoMimeType = u"image/jpeg"_s;
    MailAttachment file;
    file.id = QUuid::createUuid();
    file.fileName = u"a.pdf"_s;
    file.data = "pdf";
    ASSERT_TRUE(model->addAttachments({file}));
    const OutgoingMessage message = model->outgoingMessage();
    ASSERT_EQ(message.attachments.size(), 2);
    EXPECT_EQ(message.attachments[0], file) << "the files first, the logo part last";
    EXPECT_EQ(message.attachments[1].fileName, u"logo.jpg"_s);
    EXPECT_EQ(message.attachments[1].mimeType, u"image/jpeg"_s);

    // The data is present but empty, so tag and part differ: the tag asks only whether data is
    // set, while the part needs bytes.
    preference.logoData = QByteArray();
    EXPECT_TRUE(model->signatureLogoAttachments().isEmpty()) << "empty data makes no part";
    EXPECT_TRUE(model->signatureLogoHTML().has_value()) << "but the HTML still names the logo";
}

} // namespace
