// Gmail message resources to MailMessage: header rules, sender split, dates, flags,
// bodies by exact media type, attachments and inline images with their names.
#include "services/gmail/GmailMessageDecoder.h"

#include <gtest/gtest.h>

using namespace pelmar;
using namespace pelmar::gmailwire;
namespace decoder = pelmar::GmailMessageDecoder;

namespace {

// Handed to the decoder as the present moment. Being fixed, it can be compared exactly where the
// decoder falls back to it.
const Date decodingTime = Date::fromSecondsSinceReferenceDate(777'000'000);

// Encodes as the decoder expects its input: "-" and "_" in place of "+" and "/", and no "=" at the
// end.
QString b64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Also used for images and PDFs, despite its name. The part has no Gmail attachment id, carries
// its data within itself and states the size of the raw bytes, not of the encoded text.
Payload textPart(const QString &mimeType, const QByteArray &bytes)
{
    Payload part;
    part.mimeType = mimeType;
    part.body = Body{std::nullopt, bytes.size(), b64(bytes)};
    return part;
}

// The snippet holds an entity, so "Snippet & more" in a body shows both that the snippet was used
// and that it was decoded.
MessageResponse resource(QList<Header> headers, Payload payload = {})
{
    MessageResponse message;
    message.id = QStringLiteral("m1");
    message.threadId = QStringLiteral("t1");
    message.internalDate = QStringLiteral("1700000000000");
    message.snippet = QStringLiteral("Snippet &amp; more");
    // Replaces whatever headers the payload had; those of the top part must be passed as the first
    // argument.
    payload.headers = std::move(headers);
    message.payload = std::move(payload);
    return message;
}

MailMessage decode(const MessageResponse &message)
{
    return decoder::decodeMessage(message, QStringLiteral("person@example.com"), decodingTime);
}

} // namespace

TEST(GmailMessageDecoder, HeadersGiveSenderRecipientsSubjectAndMessageId)
{
    // Header names match in any case, and the first of two wins: "FROM" comes second and is
    // ignored. Encoded words are decoded in the subject and in the address lists.
    const MailMessage message = decode(resource({
        {"From", "Ada Lovelace <ada@example.com>"},
        {"FROM", "Someone Else <else@example.com>"},
        {"to", "a@example.com, B <b@example.com>, c@example.com"},
        {"Cc", "=?UTF-8?B?SsO8cmdlbg==?= <j@example.com>"},
        {"Subject", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?="},
        {"Message-Id", " <abc@mail.example.com> "},
    }));
    EXPECT_EQ(message.id, "m1");
    EXPECT_EQ(message.threadID, "t1");
    EXPECT_EQ(message.accountID, "person@example.com");
    EXPECT_EQ(message.sender, "Ada Lovelace");
    EXPECT_EQ(message.senderEmail, "ada@example.com");
    // The whole To header stays one entry. It is not split at the commas, so the list has one
    // element for three addresses.
    EXPECT_EQ(message.recipients, QList<QString>{"a@example.com, B <b@example.com>, c@example.com"});
    EXPECT_EQ(message.ccRecipients, QList<QString>{QString::fromUtf8("Jürgen <j@example.com>")});
    EXPECT_EQ(message.subject, QString::fromUtf8("Grüße"));
    // Kept exactly as received, outer spaces included, unlike the Content-ID of a part, which is
    // trimmed.
    EXPECT_EQ(message.messageIDHeader, QStringLiteral(" <abc@mail.example.com> "));
    EXPECT_EQ(message.preview, "Snippet & more");
}

// A From header and the name and address it must split into, as UTF-8 text.
struct SenderCase
{
    const char *from;
    const char *sender;
    const char *address;
};

class GmailMessageDecoderSender : public ::testing::TestWithParam<SenderCase>
{
};

TEST_P(GmailMessageDecoderSender, SplitsNameAndAddress)
{
    const MailMessage message = decode(resource({{"From", QString::fromUtf8(GetParam().from)}}));
    EXPECT_EQ(message.sender, QString::fromUtf8(GetParam().sender));
    EXPECT_EQ(message.senderEmail, QString::fromUtf8(GetParam().address));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GmailMessageDecoderSender,
    ::testing::Values(SenderCase{"Ada <ada@example.com>", "Ada", "ada@example.com"},
                      SenderCase{"<ada@example.com>", "", "ada@example.com"},
                      SenderCase{"ada@example.com", "ada@example.com", "ada@example.com"},
                      SenderCase{"\"Lovelace, Ada\" <ada@example.com>", "\"Lovelace, Ada\"", "ada@example.com"},
                      SenderCase{"=?UTF-8?B?w4lsaXNl?= <elise@example.com>", "Élise", "elise@example.com"},
                      SenderCase{"=?koi8-r?B?6dfBziDwxdTSz9c=?= <ivan@example.ru>", "Иван Петров", "ivan@example.ru"},
                      SenderCase{"=?shift_jis?B?jlKTY5G+mFk=?= <yamada@example.jp>", "山田太郎", "yamada@example.jp"},
                      SenderCase{"Odd > order <x@example.com", "Odd > order <x@example.com", "Odd > order <x@example.com"},
                      SenderCase{"A <a@x> and <b@y>", "A", "b@y"},
                      SenderCase{"Line\nbreak <a@x>", "Line\nbreak", "a@x"},
                      // Any Unicode white space before the bracket goes with it, a no-break
                      // space from a numeric reference included.
                      SenderCase{"Ada&#160;<ada@example.com>", "Ada", "ada@example.com"},
                      SenderCase{"Ada\u3000<ada@example.com>", "Ada", "ada@example.com"},
                      SenderCase{"Ada\u2003\t <ada@example.com>", "Ada", "ada@example.com"},
                      // "." stops at every line terminator, vertical tab and form feed too.
                      SenderCase{"Ada <a\vb>", "Ada <a\vb>", "a\vb"},
                      SenderCase{"Ada <a\fb>", "Ada <a\fb>", "a\fb"},
                      SenderCase{"Ada <a\u2028b>", "Ada <a\u2028b>", "a\u2028b"},
                      SenderCase{"Ada <a\r\nb> <c@x>", "Ada <a\r\nb>", "c@x"},
                      // Text after the address stays; letters of any alphabet are kept,
                      // and a space mark just past the common alphabets still goes.
                      SenderCase{"Ada Lovelace   <ada@x> (work)", "Ada Lovelace (work)", "ada@x"},
                      SenderCase{"Ζωή Ελένη <z@x>", "Ζωή Ελένη", "z@x"},
                      SenderCase{"Ada\u1680<ada@x>", "Ada", "ada@x"}));

TEST(GmailMessageDecoder, MissingHeadersHaveTheirFallbacks)
{
    // Without To the recipients hold one empty string, whereas without Cc that list is empty. Code
    // that counts recipients meets this difference.
    const MailMessage none = decode(resource({}));
    EXPECT_EQ(none.sender, "Unknown sender");
    EXPECT_EQ(none.senderEmail, "Unknown sender");
    EXPECT_EQ(none.recipients, QList<QString>{QString()});
    EXPECT_TRUE(none.ccRecipients.isEmpty());
    EXPECT_EQ(none.subject, "(No subject)");
    EXPECT_FALSE(none.messageIDHeader.has_value());

    // The subject fallback is for an absent header only; one that is present but empty stays
    // empty. Of the two Cc headers the blank first one is taken, and the later address does not
    // stand in for it.
    const MailMessage emptyValues = decode(resource({{"Subject", ""}, {"Cc", "   "}, {"Cc", "later@example.com"}}));
    EXPECT_EQ(emptyValues.subject, QString());
    // A Cc that is blank but not empty still counts; one that normalises to nothing does not.
    EXPECT_EQ(emptyValues.ccRecipients, QList<QString>{"   "});
    EXPECT_TRUE(decode(resource({{"Cc", ""}})).ccRecipients.isEmpty());
}

TEST(GmailMessageDecoder, InternalDateIsMillisecondsSince1970)
{
    MessageResponse message = resource({});
    // 500 milliseconds are half a second, so the fraction must not be lost to whole-number
    // division.
    message.internalDate = QStringLiteral("500");
    EXPECT_EQ(decode(message).receivedAt, Date::fromUnixSeconds(0.5));
    // An absent date becomes the start of 1970, while one that is present but not a number becomes
    // the decoding time. The two cases must not be merged.
    message.internalDate = std::nullopt;
    EXPECT_EQ(decode(message).receivedAt, Date::fromUnixSeconds(0));
    message.internalDate = QStringLiteral("abc");
    EXPECT_EQ(decode(message).receivedAt, decodingTime);
    message.internalDate = QString();
    EXPECT_EQ(decode(message).receivedAt, decodingTime);
    // A present-day value has to keep its last three digits on the way through Date.
    message.internalDate = QStringLiteral("1700000000123");
    EXPECT_EQ(decode(message).receivedAt.toMSecsSinceEpoch(), 1700000000123);
}

TEST(GmailMessageDecoder, LabelIdsSetTheFlagsExactly)
{
    MessageResponse message = resource({});
    // The flags are derived from the ids, and the ids themselves are also kept, in their order.
    message.labelIds = QList<QString>{"INBOX", "UNREAD", "STARRED"};
    const MailMessage flagged = decode(message);
    EXPECT_TRUE(flagged.isUnread);
    EXPECT_TRUE(flagged.isStarred);
    EXPECT_EQ(flagged.labelIDs, (QList<QString>{"INBOX", "UNREAD", "STARRED"}));

    // The comparison respects case, so neither of these sets a flag.
    message.labelIds = QList<QString>{"unread", "Starred"};
    EXPECT_FALSE(decode(message).isUnread);
    EXPECT_FALSE(decode(message).isStarred);

    // An absent list reads as an empty one, which makes the message read and unstarred.
    message.labelIds = std::nullopt;
    EXPECT_TRUE(decode(message).labelIDs.isEmpty());
    EXPECT_FALSE(decode(message).isUnread);
}

TEST(GmailMessageDecoder, MetadataResourceUsesTheSnippetAsBody)
{
    // A multipart top with neither parts nor data, so there is no text to find. The decoded
    // snippet fills the plain body, while the HTML body stays unset and is not made from the
    // snippet.
    Payload top;
    top.mimeType = QStringLiteral("multipart/alternative");
    const MailMessage message = decode(resource({{"From", "a@x"}}, top));
    EXPECT_EQ(message.body, "Snippet & more");
    EXPECT_FALSE(message.bodyHTML.has_value());
    EXPECT_TRUE(message.attachments.isEmpty());

    MessageResponse noSnippet = resource({}, top);
    // With the last fallback gone, body and preview are empty strings and decoding still succeeds.
    noSnippet.snippet = std::nullopt;
    EXPECT_EQ(decode(noSnippet).body, QString());
    EXPECT_EQ(decode(noSnippet).preview, QString());
}

TEST(GmailMessageDecoder, BodiesComeFromTheFirstUsablePartOfTheirExactType)
{
    // The search goes into nested parts before moving on, so the plain text inside "alternative"
    // is found ahead of "second plain". Later texts are not appended.
    Payload alternative;
    alternative.mimeType = QStringLiteral("multipart/alternative");
    alternative.parts = {textPart("text/plain", "Plain &lt;b&gt; text"),
                         textPart("text/html", "<p>&lt;b&gt; caf\xc3\xa9</p>")};
    Payload mixed;
    mixed.mimeType = QStringLiteral("multipart/mixed");
    mixed.parts = {alternative, textPart("text/plain", "second plain")};
    const MailMessage message = decode(resource({}, mixed));
    // Entities are decoded in plain text only. In the HTML they must remain: turning "&lt;b&gt;"
    // into "<b>" would change text into markup.
    EXPECT_EQ(message.body, "Plain <b> text");
    EXPECT_EQ(message.bodyHTML, QString::fromUtf8("<p>&lt;b&gt; café</p>"));

    // Single-part message: the top part itself.
    EXPECT_EQ(decode(resource({}, textPart("text/plain", "just this"))).body, "just this");

    // Not exactly the type: upper case or parameters do not match.
    Payload odd;
    // Neither part counts as plain text, so the result is the snippet and not "upper" or "params".
    odd.parts = {textPart("TEXT/PLAIN", "upper"), textPart("text/plain; charset=utf-8", "params")};
    EXPECT_EQ(decode(resource({}, odd)).body, "Snippet & more");
}

TEST(GmailMessageDecoder, PartsThatAreNotUtf8OrNotBase64AreSkipped)
{
    Payload top;
    // A lone E9 byte is "é" in Latin-1 but an incomplete sequence in UTF-8. Such a part is passed
    // over whole, with no replacement characters. The second plain part takes its place; the HTML
    // has no other candidate and stays unset.
    top.parts = {textPart("text/plain", "caf\xe9"), textPart("text/plain", "second"),
                 textPart("text/html", "<p>caf\xe9</p>")};
    const MailMessage message = decode(resource({}, top));
    EXPECT_EQ(message.body, "second");
    EXPECT_FALSE(message.bodyHTML.has_value());

    Payload broken = textPart("text/plain", "");
    // The line break in the middle makes the data unreadable, although the letters around it are
    // good base64. The search then moves on to the next plain part.
    broken.body->data = QStringLiteral("SGVs\nbG8");
    Payload withBroken;
    withBroken.parts = {broken, textPart("text/plain", "fallback")};
    EXPECT_EQ(decode(resource({}, withBroken)).body, "fallback");
}

TEST(GmailMessageDecoder, Base64UrlDecodingAddsPaddingAndRejectsStrayCharacters)
{
    // The three lengths that can occur: four characters give three bytes, three give two with one
    // "=" added, and two give one with two added.
    EXPECT_EQ(decoder::decodeBase64Url("QUJD"), QByteArray("ABC"));
    EXPECT_EQ(decoder::decodeBase64Url("QUI"), QByteArray("AB"));
    EXPECT_EQ(decoder::decodeBase64Url("QQ"), QByteArray("A"));
    EXPECT_EQ(decoder::decodeBase64Url("-_-_"), QByteArray::fromBase64("+/+/"));
    // Empty text is a success with no bytes, distinct from the unset result of a failure.
    EXPECT_EQ(decoder::decodeBase64Url(""), QByteArray());
    // Five characters leave one over, and its 6 bits cannot make a byte.
    EXPECT_FALSE(decoder::decodeBase64Url("QUJDR").has_value());
    EXPECT_FALSE(decoder::decodeBase64Url("QU JD").has_value());
    EXPECT_FALSE(decoder::decodeBase64Url("QUJD\n").has_value());
    // After the alphabet swap the text is standard base64, so "+" and "/" read too.
    EXPECT_EQ(decoder::decodeBase64Url("+/+/"), QByteArray::fromBase64("+/+/"));
    EXPECT_FALSE(decoder::decodeBase64Url(QString::fromUtf8("QUJé")).has_value());
}

// The text reads as if padded with "=" to a multiple of four: "=" the text already
// carries counts, and only at the end of the padded text.
TEST(GmailMessageDecoder, Base64UrlPaddingTheTextCarries)
{
    // "QQ=" has three characters, so one "=" is added and "QQ==" gives "A". "QUJD=" has five and
    // would grow to "QUJD====", more padding than a group can hold. "Q===" already has four but
    // carries only 6 bits. In "QQ=A" and "=QQQ" the sign stands before other characters.
    const struct
    {
        const char *text;
        std::optional<QByteArray> bytes;
    } cases[] = {
        {"QUI=", QByteArray("AB")},      {"QQ==", QByteArray("A")},  {"QQ=", QByteArray("A")},
        {"QUJDRA==", QByteArray("ABCD")}, {"QUJDRA=", QByteArray("ABCD")},
        {"-+_/", QByteArray::fromBase64("++//")},
        {"Q===", std::nullopt},           {"QQ=A", std::nullopt},     {"=QQQ", std::nullopt},
        {"QUJD=", std::nullopt},          {"QUI==", std::nullopt},
        {"Q", std::nullopt},              {"QUJDR=", std::nullopt},   {"QQ=\n", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decoder::decodeBase64Url(QString::fromLatin1(c.text)), c.bytes) << c.text;
}

// Long bodies take the group-at-a-time path: a character outside the alphabet anywhere in
// them, including one past ASCII whose low byte is a letter of it, still fails the whole text.
TEST(GmailMessageDecoder, Base64UrlLongTextsAreReadWholeAndStrictly)
{
    // 3001 bytes are 1000 groups of three and one byte over, which makes 4002 characters. The two
    // left over take the text through the padding step as well as the long run. Since 131 is odd,
    // the pattern covers all byte values.
    QByteArray bytes(3001, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131 + 7) % 256);
    const QString text = b64(bytes);
    ASSERT_EQ(text.size() % 4, 2);
    EXPECT_EQ(decoder::decodeBase64Url(text), bytes);
    EXPECT_EQ(decoder::decodeBase64Url(text + QStringLiteral("==")), bytes);
    // Cut at a whole group: 2000 characters are 500 groups of four, hence 1500 bytes.
    EXPECT_EQ(decoder::decodeBase64Url(text.left(2000)), bytes.left(1500));

    // The four places of the first group, the start of the second, two in the middle, the last
    // character of the final whole group (3999) and the very last one (4001), which belongs to the
    // incomplete group.
    const qsizetype positions[] = {0, 1, 2, 3, 4, 1001, 2002, text.size() - 3, text.size() - 1};
    // The last two are U+0151 and U+FF61, whose low bytes are those of "Q" and "a". A decoder that
    // cut characters down to eight bits would accept them.
    const char16_t strays[] = {u' ', u'\n', u'=', u'.', char16_t(u'Q' + 0x100), char16_t(u'a' + 0xFF00)};
    for (const qsizetype position : positions) {
        for (const char16_t stray : strays) {
            QString damaged = text;
            damaged[position] = QChar(stray);
            EXPECT_FALSE(decoder::decodeBase64Url(damaged).has_value())
                << "stray U+" << std::hex << int(stray) << " at " << std::dec << position;
        }
    }
}

TEST(GmailMessageDecoder, AttachmentWithGmailIdHasNoEmbeddedBytes)
{
    // The part names its data by id and brings none along. The id then serves both as the
    // attachment's own id and as the one to download with, and the size is the one Gmail states.
    Payload pdf;
    pdf.mimeType = QStringLiteral("application/pdf");
    pdf.filename = QStringLiteral("report.pdf");
    pdf.body = Body{QStringLiteral("A1"), 52000, std::nullopt};
    Payload top;
    top.mimeType = QStringLiteral("multipart/mixed");
    top.parts = {textPart("text/plain", "see attached"), pdf};
    const MailMessage message = decode(resource({}, top));
    ASSERT_EQ(message.attachments.size(), 1);
    const IncomingAttachment &attachment = message.attachments[0];
    EXPECT_EQ(attachment.id, "A1");
    EXPECT_EQ(attachment.attachmentID, QStringLiteral("A1"));
    EXPECT_EQ(attachment.fileName, "report.pdf");
    EXPECT_EQ(attachment.mimeType, "application/pdf");
    EXPECT_EQ(attachment.size, 52000);
    EXPECT_FALSE(attachment.embeddedData.has_value());
    EXPECT_FALSE(attachment.contentID.has_value());
}

TEST(GmailMessageDecoder, InlineImageWithoutNameGetsGeneratedNameAndId)
{
    // No file name and no Gmail id: the Content-ID and Content-Location headers are what make this
    // part an attachment.
    Payload image = textPart("image/png", QByteArray("\x89PNG\r\n", 6));
    // With no size stated, the expected 6 must come from counting the decoded bytes.
    image.body->size = std::nullopt;
    // The Content-ID loses the white space and then its angle brackets, so that it can match the
    // "cid:logo123" of the HTML. The Content-Location loses only the white space.
    image.headers = {{"Content-ID", " <logo123> "}, {"Content-Location", " \n logo.png\t"}};
    Payload top;
    top.mimeType = QStringLiteral("multipart/related");
    top.parts = {textPart("text/html", "<img src=cid:logo123>"), image};
    const MailMessage message = decode(resource({}, top));
    ASSERT_EQ(message.attachments.size(), 1);
    const IncomingAttachment &attachment = message.attachments[0];
    // Built from the position in the tree and the file name. "root.1" is the second child of the
    // top part, counted from zero; in the generated name the dot becomes a dash.
    EXPECT_EQ(attachment.id, "root.1-Inline image root-1.png");
    EXPECT_EQ(attachment.fileName, "Inline image root-1.png");
    EXPECT_FALSE(attachment.attachmentID.has_value());
    EXPECT_EQ(attachment.contentID, QStringLiteral("logo123"));
    EXPECT_EQ(attachment.contentLocation, QStringLiteral("logo.png"));
    EXPECT_EQ(attachment.embeddedData, QByteArray("\x89PNG\r\n", 6));
    EXPECT_EQ(attachment.size, 6);
}

TEST(GmailMessageDecoder, PartsThatCannotBeAttachmentsAddNothing)
{
    // Five parts that fail for different reasons. The first has a name but no body, and the second
    // has data that is not base64. The third has a name of white space only, which counts as none,
    // and the fourth a Content-ID with nothing between the brackets.
    Payload noBody;
    noBody.filename = QStringLiteral("a.txt");
    Payload undecodable;
    undecodable.filename = QStringLiteral("b.txt");
    undecodable.body = Body{std::nullopt, 4, QStringLiteral("!!!!")};
    Payload blankName = textPart("application/octet-stream", "data");
    blankName.filename = QStringLiteral("  \n ");
    Payload emptyContentId = textPart("image/png", "data");
    emptyContentId.headers = {{"Content-ID", "<>"}};
    // An empty Gmail id names nothing to fetch: with no data beside it the part is skipped.
    Payload emptyGmailId;
    emptyGmailId.mimeType = QStringLiteral("application/pdf");
    emptyGmailId.filename = QStringLiteral("r.pdf");
    emptyGmailId.body = Body{QString(QLatin1String("")), std::nullopt, std::nullopt};
    Payload top;
    top.parts = {noBody, undecodable, blankName, emptyContentId, emptyGmailId};
    EXPECT_TRUE(decode(resource({}, top)).attachments.isEmpty());
}

TEST(GmailMessageDecoder, EmptyGmailIdBesideDataMakesAnInlinePart)
{
    Payload pdf = textPart("application/pdf", "%PDF-1.4");
    pdf.filename = QStringLiteral("r.pdf");
    // The blank id must not hide the data beside it. The attachment gets no attachmentID, and its
    // own id comes from position and name, as for other embedded parts.
    pdf.body->attachmentId = QString(QLatin1String(""));
    Payload top;
    top.mimeType = QStringLiteral("multipart/mixed");
    top.parts = {pdf};
    const MailMessage message = decode(resource({}, top));
    ASSERT_EQ(message.attachments.size(), 1);
    EXPECT_FALSE(message.attachments[0].attachmentID.has_value());
    EXPECT_EQ(message.attachments[0].id, "root.0-r.pdf");
    EXPECT_EQ(message.attachments[0].embeddedData, QByteArray("%PDF-1.4"));
}

TEST(GmailMessageDecoder, AttachmentsComeInPreOrderAndTextPartsCanBeBoth)
{
    // This part has a text type and a file name, so it is expected twice: as the body of the
    // message and in the list of attachments.
    Payload named = textPart("text/plain", "notes body");
    named.filename = QStringLiteral("notes.txt");
    Payload inner = textPart("image/jpeg", "jpg");
    inner.headers = {{"content-id", "<i1>"}};
    Payload outer = textPart("image/gif", "gif");
    // A Content-Location alone is enough to make an unnamed image an attachment.
    outer.headers = {{"Content-Location", "outer.gif"}};
    outer.parts = {inner};
    Payload top;
    top.mimeType = QStringLiteral("multipart/mixed");
    top.parts = {outer, named};
    const MailMessage message = decode(resource({}, top));
    ASSERT_EQ(message.attachments.size(), 3);
    // A part comes before its children and these before its next sibling: root.0, root.0.0,
    // root.1. The generated names show the positions, with a dash for each dot.
    EXPECT_EQ(message.attachments[0].fileName, "Inline image root-0.gif");
    EXPECT_EQ(message.attachments[1].fileName, "Inline image root-0-0.jpg");
    EXPECT_EQ(message.attachments[2].fileName, "notes.txt");
    EXPECT_EQ(message.attachments[2].id, "root.1-notes.txt");
    EXPECT_EQ(message.body, "notes body");
}

TEST(GmailMessageDecoder, EncodedFileNameIsDecodedButFallbackIdKeepsIt)
{
    Payload part = textPart("application/pdf", "%PDF");
    // The readable name is for display. The fallback id is built from the name as received, so
    // decoding names differently would not change the ids.
    part.filename = QStringLiteral("=?UTF-8?Q?R=C3=A9sum=C3=A9.pdf?=");
    Payload top;
    top.parts = {part};
    const MailMessage message = decode(resource({}, top));
    ASSERT_EQ(message.attachments.size(), 1);
    EXPECT_EQ(message.attachments[0].fileName, QString::fromUtf8("Résumé.pdf"));
    EXPECT_EQ(message.attachments[0].id, "root.0-=?UTF-8?Q?R=C3=A9sum=C3=A9.pdf?=");
    EXPECT_EQ(message.attachments[0].mimeType, "application/pdf");

    Payload typeless = part;
    // A part without a media type is still listed, under the general type for binary data.
    typeless.mimeType = std::nullopt;
    top.parts = {typeless};
    EXPECT_EQ(decode(resource({}, top)).attachments[0].mimeType, "application/octet-stream");
}

TEST(GmailMessageDecoder, InlineFileNameFollowsTheMediaType)
{
    // The dots of the position become dashes, and the ending follows the media type in any case.
    // "image/jpg" is not the registered spelling and, like an absent type, ends up with the
    // default "png".
    EXPECT_EQ(decoder::inlineFileName(QStringLiteral("image/jpeg"), "root.1.0"), "Inline image root-1-0.jpg");
    EXPECT_EQ(decoder::inlineFileName(QStringLiteral("IMAGE/GIF"), "root"), "Inline image root.gif");
    EXPECT_EQ(decoder::inlineFileName(QStringLiteral("image/webp"), "root.2"), "Inline image root-2.webp");
    EXPECT_EQ(decoder::inlineFileName(QStringLiteral("image/svg+xml"), "root.2"), "Inline image root-2.svg");
    EXPECT_EQ(decoder::inlineFileName(QStringLiteral("image/jpg"), "root.3"), "Inline image root-3.png");
    EXPECT_EQ(decoder::inlineFileName(std::nullopt, "root.3"), "Inline image root-3.png");
}
