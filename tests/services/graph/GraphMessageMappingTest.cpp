// Graph messages as shared message records: thread ids, sender and recipient texts,
// normalised subjects, plain and HTML bodies, dates, read and flag state, categories,
// attachments; and strict decoding of pages.
#include "services/graph/MicrosoftGraphService.h"

#include <gtest/gtest.h>

using namespace pelmar;
using namespace pelmar::graphwire;

namespace {

// Feeds hand-built wire structs and raw JSON pages to the service's static decoders and compares
// the mail records that come out; no server takes part. One fixed `now` goes into each decode, so
// a test can tell a date that was read from one that fell back. The mapping tests start from a
// message with just an id, set the fields under study and map it, often once per row of a table.
// The last tests cover whole pages, with their order and the inputs that must be refused, and the
// bytes of a move request.
const Date now = Date::fromSecondsSinceReferenceDate(800'000'000);

// Decodes for the fixed account "microsoft:a", with `now` as the date to use where the message
// gives no usable one.
MailMessage mapped(const GraphMessage &message)
{
    return MicrosoftGraphService::decodeMessage(message, QStringLiteral("microsoft:a"), now);
}

// The other fields stay unset, so a test sees the effect of just those it fills in.
GraphMessage withId(const QString &id = QStringLiteral("m1"))
{
    GraphMessage message;
    message.id = id;
    return message;
}

// Name and address are optional apart from each other, so the tests can build a recipient with
// both, either or neither.
GraphRecipient recipient(std::optional<QString> name, std::optional<QString> address)
{
    return GraphRecipient{GraphEmailAddress{std::move(name), std::move(address)}};
}

TEST(GraphMessageMappingTest, BareMessageGetsTheDefaults)
{
    const MailMessage message = mapped(withId("m1"));
    EXPECT_EQ(message.id, "m1");
    // Without a conversation id the message forms a thread of its own, under its own id.
    EXPECT_EQ(message.threadID, "m1");
    EXPECT_EQ(message.accountID, "microsoft:a");
    EXPECT_EQ(message.sender, "");
    EXPECT_EQ(message.senderEmail, "");
    // This text stands in for an absent subject only; the normalisation test below shows that an
    // empty one stays empty.
    EXPECT_EQ(message.subject, "(No subject)");
    EXPECT_EQ(message.preview, "");
    EXPECT_EQ(message.body, "");
    // Unset, not empty: an HTML body that came with empty content gives an empty string instead,
    // as the body test shows.
    EXPECT_FALSE(message.bodyHTML);
    EXPECT_EQ(message.receivedAt, now);
    // An absent read state counts as read, so a message is unread only on an explicit false.
    EXPECT_FALSE(message.isUnread);
    EXPECT_FALSE(message.isStarred);
    EXPECT_TRUE(message.labelIDs.isEmpty());
    EXPECT_FALSE(message.messageIDHeader);
    EXPECT_TRUE(message.attachments.isEmpty());
}

TEST(GraphMessageMappingTest, SenderDisplayName)
{
    struct Case
    {
        std::optional<GraphRecipient> from;
        QString sender;
        QString senderEmail;
    };
    // The name is trimmed, and one made of spaces gives way to the address. A name that equals the
    // address but for case is kept as written, unlike in the recipient texts below. Encoded words
    // are decoded by their own charset, here UTF-8 and ISO-2022-JP. A sender with neither part
    // gives the same empty texts as no sender at all.
    const Case cases[] = {
        {recipient("  Ada Lovelace ", "ada@example.com"), "Ada Lovelace", "ada@example.com"},
        {recipient("   ", "ada@example.com"), "ada@example.com", "ada@example.com"},
        {recipient(std::nullopt, std::nullopt), "", ""},
        {recipient("ADA@example.com", "ada@example.com"), "ADA@example.com", "ada@example.com"},
        {recipient("=?UTF-8?B?SsO2cmc=?=", "j@example.com"), QString::fromUtf8("Jörg"), "j@example.com"},
        {recipient("=?ISO-2022-JP?B?GyRCTmtMWhsoQg==?=", "suzuki@example.jp"), QString::fromUtf8("鈴木"),
         "suzuki@example.jp"},
        {std::nullopt, "", ""},
    };
    for (const Case &c : cases) {
        GraphMessage message = withId();
        message.from = c.from;
        const MailMessage result = mapped(message);
        EXPECT_EQ(result.sender, c.sender);
        EXPECT_EQ(result.senderEmail, c.senderEmail);
    }
}

TEST(GraphMessageMappingTest, RecipientTexts)
{
    GraphMessage message = withId();
    // A name that repeats the address, ignoring case, is dropped and the address shown alone. A
    // name without an address keeps its empty brackets, and a recipient with neither becomes an
    // empty string. None is left out, so five recipients give five texts in the same order.
    message.toRecipients = QList<GraphRecipient>{
        recipient("ADA@EXAMPLE.COM", "ada@example.com"), recipient(" Grace ", "grace@example.com"),
        recipient(std::nullopt, "plain@example.com"), recipient("Nameless", std::nullopt),
        recipient(std::nullopt, std::nullopt)};
    message.ccRecipients = QList<GraphRecipient>{recipient("Alan", "alan@example.com")};
    const MailMessage result = mapped(message);
    EXPECT_EQ(result.recipients, (QList<QString>{"ada@example.com", "Grace <grace@example.com>", "plain@example.com",
                                                 "Nameless <>", ""}));
    EXPECT_EQ(result.ccRecipients, (QList<QString>{"Alan <alan@example.com>"}));
}

TEST(GraphMessageMappingTest, SubjectAndPreviewAreNormalised)
{
    struct Case
    {
        QString subject;
        QString shown;
    };
    // Entities are decoded once and not again on the result: "&amp;lt;" becomes "&lt;", and a
    // second pass would wrongly turn that into "<". Named, decimal and hexadecimal entities are
    // covered, and encoded words may be followed by plain text.
    const Case cases[] = {
        {"=?UTF-8?Q?Caf=C3=A9?= menu", QString::fromUtf8("Café menu")},
        {"=?koi8-r?B?99PU0sXewSDXINDR1M7Jw9U=?=", QString::fromUtf8("Встреча в пятницу")},
        {"Tom &amp;lt; Jerry", "Tom &lt; Jerry"},
        {"Fish &amp; chips &quot;today&quot; &#39;now&#39; &#x263A;", QString::fromUtf8("Fish & chips \"today\" 'now' ☺")},
        {"", ""},
    };
    for (const Case &c : cases) {
        GraphMessage message = withId();
        message.subject = c.subject;
        // The preview gets the same input, which holds both fields to one normalisation.
        message.bodyPreview = c.subject;
        EXPECT_EQ(mapped(message).subject, c.shown);
        EXPECT_EQ(mapped(message).preview, c.shown);
    }
}

TEST(GraphMessageMappingTest, PlainAndHtmlBodies)
{
    struct Case
    {
        const char *name;
        std::optional<GraphItemBody> body;
        std::optional<QString> preview;
        QString plain;
        std::optional<QString> html;
    };
    // Each tag becomes one space, so the three tags in "<p>one<br/>two</p>" give " one two ". A
    // "<" counts as a tag only if it is closed and has something inside, which leaves "x <> y < z"
    // as it is. Only the tags of a style element go, not its text. The content is also kept as the
    // HTML body whatever its type says. The preview steps in only when the content is absent;
    // empty content wins over it.
    const Case cases[] = {
        {"tags become spaces", GraphItemBody{"html", "<p>one<br/>two</p>"}, "p", " one two ", "<p>one<br/>two</p>"},
        {"no body takes the preview", std::nullopt, "Short &amp; sweet", "Short & sweet", std::nullopt},
        {"empty content stays empty", GraphItemBody{"html", ""}, "preview", "", QString("")},
        {"content without type", GraphItemBody{std::nullopt, "a<b>c"}, std::nullopt, "a c", QString("a<b>c")},
        {"unclosed and empty tags", GraphItemBody{"text", "x <> y < z"}, std::nullopt, "x <> y < z",
         QString("x <> y < z")},
        {"style text stays", GraphItemBody{"html", "<style>p{}</style>Hi"}, std::nullopt, " p{} Hi",
         QString("<style>p{}</style>Hi")},
        {"body without content", GraphItemBody{"html", std::nullopt}, "fallback", "fallback", std::nullopt},
    };
    for (const Case &c : cases) {
        // The assertions are the same for each row, so the name is what tells which case failed.
        SCOPED_TRACE(c.name);
        GraphMessage message = withId();
        message.body = c.body;
        message.bodyPreview = c.preview;
        const MailMessage result = mapped(message);
        EXPECT_EQ(result.body, c.plain);
        EXPECT_EQ(result.bodyHTML, c.html);
    }
}

TEST(GraphMessageMappingTest, ReceivedDates)
{
    // The instant that the valid rows stand for, given in UTC. The row with "+02:00" reads
    // 07:06:07, and taking off its two hours gives the same 05:06:07.
    const Date expected = Date::fromQDateTime(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
    struct Case
    {
        QString text;
        Date date;
    };
    // Three and seven digits of fraction give the same quarter of a second. A time without a zone
    // is not taken as UTC or as local time: it falls back to `now`, as do empty text, a word and a
    // month 13.
    const Case cases[] = {
        {"2026-03-04T05:06:07Z", expected},
        {"2026-03-04T05:06:07.250Z", expected.addingSeconds(0.25)},
        {"2026-03-04T05:06:07.2500000Z", expected.addingSeconds(0.25)},
        {"2026-03-04T07:06:07+02:00", expected},
        {"2026-03-04T05:06:07", now},
        {"", now},
        {"yesterday", now},
        {"2026-13-40T05:06:07Z", now},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        GraphMessage message = withId();
        message.receivedDateTime = c.text;
        EXPECT_EQ(mapped(message).receivedAt, c.date);
    }
}

TEST(GraphMessageMappingTest, ReadFlagCategoriesAndHeader)
{
    struct Case
    {
        std::optional<bool> isRead;
        std::optional<GraphFlag> flag;
        bool unread;
        bool starred;
    };
    // Only the exact text "flagged" stars a message: the comparison heeds case, and "complete" or
    // a flag without a status does not count.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, false},
        {false, GraphFlag{"flagged"}, true, true},
        {true, GraphFlag{"notFlagged"}, false, false},
        {true, GraphFlag{"Flagged"}, false, false},
        {true, GraphFlag{"complete"}, false, false},
        {true, GraphFlag{std::nullopt}, false, false},
    };
    for (const Case &c : cases) {
        GraphMessage message = withId();
        message.isRead = c.isRead;
        message.flag = c.flag;
        // Category names become label ids unchanged and in their order.
        message.categories = QList<QString>{"Red category", "Travel"};
        message.internetMessageId = "<abc@contoso.example>";
        // The "+" and "=" have to survive the mapping, since the thread id is what a later
        // conversation request filters by.
        message.conversationId = "AAQkAD+conv=";
        const MailMessage result = mapped(message);
        EXPECT_EQ(result.isUnread, c.unread);
        EXPECT_EQ(result.isStarred, c.starred);
        EXPECT_EQ(result.labelIDs, (QList<QString>{"Red category", "Travel"}));
        EXPECT_EQ(result.messageIDHeader, "<abc@contoso.example>");
        EXPECT_EQ(result.threadID, "AAQkAD+conv=");
    }
}

TEST(GraphMessageMappingTest, Attachments)
{
    GraphAttachment full{"a1", "=?UTF-8?Q?R=C3=A9sum=C3=A9?=.pdf", "application/pdf", 1234, false, "cid-1",
                         QString::fromLatin1(QByteArray("PDF bytes").toBase64())};
    GraphAttachment bare{"a2", "notes.bin", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // Content that is not valid base64, to see how much of the attachment is lost with it.
    GraphAttachment badBase64{"a3", "logo.png", "image/png", 10, true, "logo", "not base64!"};
    GraphAttachment unnamed{"a4", std::nullopt, "text/plain", 1, false, std::nullopt, std::nullopt};
    GraphAttachment emptyName{"a5", "", "text/plain", 1, false, std::nullopt, std::nullopt};
    GraphMessage message = withId();
    // The two without a usable name stand between the others, so the result also shows that
    // leaving them out does not disturb the order of the rest.
    message.attachments = QList<GraphAttachment>{full, unnamed, bare, emptyName, badBase64};

    const QList<IncomingAttachment> result = mapped(message).attachments;
    // Stops the test here if the count is wrong, as the indexes below would run past the end of
    // the list.
    ASSERT_EQ(result.size(), 3);
    EXPECT_EQ(result[0].id, "a1");
    EXPECT_EQ(result[0].attachmentID, "a1");
    EXPECT_EQ(result[0].fileName, QString::fromUtf8("Résumé.pdf"));
    EXPECT_EQ(result[0].mimeType, "application/pdf");
    EXPECT_EQ(result[0].size, 1234);
    EXPECT_EQ(result[0].embeddedData, QByteArray("PDF bytes"));
    EXPECT_EQ(result[0].contentID, "cid-1");
    EXPECT_FALSE(result[0].contentLocation);
    // A missing type becomes the generic binary one and a missing size becomes 0, so the
    // attachment is still listed.
    EXPECT_EQ(result[1].mimeType, "application/octet-stream");
    EXPECT_EQ(result[1].size, 0);
    EXPECT_FALSE(result[1].embeddedData);
    // Bad base64 costs only the bytes; the attachment keeps its place and its content id.
    EXPECT_FALSE(result[2].embeddedData);
    EXPECT_EQ(result[2].contentID, "logo");
}

TEST(GraphMessageMappingTest, PagesDecodeStrictlyAndSortNewestFirst)
{
    // The messages arrive out of order, and two share one date. Those two must keep their order of
    // arrival, "same-a" before "same-b", which only a stable sort promises. A key that the decoder
    // does not know is passed over, both in the page and in a message.
    const QByteArray page = R"({"@odata.context":"x","value":[
        {"id":"old","receivedDateTime":"2026-01-01T00:00:00Z"},
        {"id":"new","receivedDateTime":"2026-02-01T00:00:00Z","unknownKey":[1,2]},
        {"id":"same-a","receivedDateTime":"2026-01-15T00:00:00Z"},
        {"id":"same-b","receivedDateTime":"2026-01-15T00:00:00Z"}],
        "@odata.nextLink":"https://graph.microsoft.com/v1.0/me/messages?$skip=4"})";
    const MailPage decoded = MicrosoftGraphService::decodePage(page, "microsoft:a", now);
    QStringList ids;
    for (const MailMessage &message : decoded.messages)
        ids.append(message.id);
    EXPECT_EQ(ids, (QStringList{"new", "same-a", "same-b", "old"}));
    EXPECT_EQ(decoded.nextPageToken, "https://graph.microsoft.com/v1.0/me/messages?$skip=4");

    // One bad element fails the whole page: the first input has a good message ahead of the one
    // without an id and must still throw. The others have a recipient without its address object,
    // text where a boolean belongs, a fractional size, a page without "value", an array at the
    // root, and text that is not JSON. All of them have to surface as the same exception type.
    const QByteArray broken[] = {
        R"({"value":[{"id":"ok"},{"subject":"no id"}]})",
        R"({"value":[{"id":"m","toRecipients":[{"name":"no emailAddress"}]}]})",
        R"({"value":[{"id":"m","isRead":"yes"}]})",
        R"({"value":[{"id":"m","attachments":[{"id":"a","size":1.5}]}]})",
        R"({"messages":[]})",
        R"([])",
        "not json",
    };
    for (const QByteArray &body : broken) {
        SCOPED_TRACE(body.constData());
        EXPECT_THROW(MicrosoftGraphService::decodePage(body, "microsoft:a", now), json::DecodeError);
    }
}

TEST(GraphMessageMappingTest, MoveRequestIsCompactJson)
{
    // Compared as bytes, so a space or line break in the output would fail the test.
    EXPECT_EQ(json::encode(GraphMoveRequest{"deleteditems"}), R"({"destinationId":"deleteditems"})");
}

} // namespace
