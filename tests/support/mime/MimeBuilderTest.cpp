// Tests of the MIME builder's exact output: header order and forms, the nesting of the
// alternative, related and mixed levels, base64 lines, and header-injection safety.
#include "support/mime/MIMEBuilder.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using pelmar::MailAttachment;
using pelmar::MIMEBuilder;
using pelmar::OutgoingMessage;
using namespace Qt::StringLiterals;

namespace {

// Pinned UUIDs 00000000-0000-0000-0000-00000000000N, N counting from 1.
MIMEBuilder::UUIDSource countingUUIDs()
{
    // The count is shared through the pointer, so copies of the returned callable go on with one
    // sequence instead of each starting again at 1.
    auto counter = std::make_shared<uint>(0);
    // The increment comes first, so the first UUID ends in 01. Only the last byte varies, so the
    // sequence would repeat after 256 UUIDs.
    return [counter] { return QUuid(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, uchar(++*counter)); };
}

// The text that the n-th UUID of countingUUIDs has inside a boundary. The last two digits are
// upper-case hex, as the builder writes them: pinned(10) ends in "0A". It holds for n up to 255.
QString pinned(int n)
{
    return u"00000000-0000-0000-0000-0000000000"_s + QStringLiteral("%1").arg(n, 2, 16, QLatin1Char('0')).toUpper();
}

// The smallest message the tests start from: no Cc, Bcc, HTML, reply id or attachment. Its body
// has a bare LF, which the builder passes on unchanged, so tests on line ends have to allow for
// it.
OutgoingMessage plainMessage()
{
    OutgoingMessage m;
    m.to = u"Ann <ann@example.com>"_s;
    m.subject = u"Hello"_s;
    m.body = u"Hi Ann,\nsee you."_s;
    return m;
}

// contentID has three states the builder must tell apart: none and empty give an ordinary
// attachment, a non-empty one gives an inline part. The random id does not reach the output;
// otherwise the test that compares the whole nested message could not pass.
MailAttachment attachment(const QString &fileName, const QString &mimeType, const QByteArray &data,
                          std::optional<QString> contentID = std::nullopt)
{
    return MailAttachment{QUuid::createUuid(), fileName, mimeType, data, std::move(contentID)};
}

QByteArray build(const OutgoingMessage &m, MIMEBuilder::BccHeader bcc = MIMEBuilder::BccHeader::Include)
{
    // A new counter for every call, so the boundaries of each built message are numbered from 1
    // again, however often a test builds.
    return MIMEBuilder::mimeMessageData(u"me@example.com"_s, m, bcc, countingUUIDs());
}

// The header block of a message (up to the first empty line), one entry per line.
QStringList headerLines(const QByteArray &data)
{
    // Stopping at the first empty line keeps the headers of nested parts out of the result. The
    // data must contain an empty line: indexOf would otherwise return -1, which first() does not
    // accept.
    const qsizetype end = data.indexOf("\r\n\r\n");
    return QString::fromUtf8(data.first(end)).split(u"\r\n"_s);
}

QStringList headerNames(const QByteArray &data)
{
    QStringList names;
    // Takes the text before the first colon, so colons inside a value do no harm. A folded header
    // would show up as an extra entry.
    for (const QString &line : headerLines(data))
        names.append(line.section(u':', 0, 0));
    return names;
}

// The comparison covers every byte, so an added header or a line end after the body fails it. The
// blank Cc and Bcc must leave no header line, and the empty HTML no alternative level.
TEST(MimeBuilderLayout, PlainMessageHasExactlyTheMinimalHeaders)
{
    OutgoingMessage m = plainMessage();
    m.bodyHTML = QString(); // empty HTML counts as none
    m.cc = u" \t"_s;
    m.bcc = u"\n"_s;
    EXPECT_EQ(build(m),
              QByteArray("From: me@example.com\r\n"
                         "To: Ann <ann@example.com>\r\n"
                         "Subject: Hello\r\n"
                         "MIME-Version: 1.0\r\n"
                         "Content-Type: text/plain; charset=utf-8\r\n"
                         "Content-Transfer-Encoding: 8bit\r\n"
                         "\r\n"
                         "Hi Ann,\nsee you."));
}

TEST(MimeBuilderLayout, EveryLevelNestedWithPinnedBoundaries)
{
    OutgoingMessage m = plainMessage();
    m.body = u"Plain\r\nZo\u00EB"_s;
    m.bodyHTML = u"<p>Zo\u00EB</p><img src=\"cid:logo\">"_s;
    m.inReplyTo = u"<orig@example.com>"_s;
    m.attachments = {attachment(u"logo.png"_s, u"image/png"_s, "\x89PNG", u"logo"_s),
                     attachment(u"a.txt"_s, u"text/plain"_s, "hello")};
    const QString alt = u"pelmar-alt-"_s + pinned(1);
    const QString related = u"pelmar-related-"_s + pinned(2);
    const QString mixed = u"pelmar-"_s + pinned(3);
    const QString expected =
        u"From: me@example.com\r\n"
        "To: Ann <ann@example.com>\r\n"
        "Subject: Hello\r\n"
        "MIME-Version: 1.0\r\n"
        "In-Reply-To: <orig@example.com>\r\n"
        "References: <orig@example.com>\r\n"
        "Content-Type: multipart/mixed; boundary=\"%3\"\r\n"
        "\r\n"
        "--%3\r\n"
        "Content-Type: multipart/related; boundary=\"%2\"\r\n"
        "\r\n"
        "--%2\r\n"
        "Content-Type: multipart/alternative; boundary=\"%1\"\r\n"
        "\r\n"
        "--%1\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        "Plain\r\nZo\u00EB\r\n"
        "--%1\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        "<p>Zo\u00EB</p><img src=\"cid:logo\">\r\n"
        "--%1--\r\n"
        "\r\n"
        "--%2\r\n"
        "Content-Type: image/png; name=\"logo.png\"\r\n"
        "Content-Disposition: inline; filename=\"logo.png\"\r\n"
        "Content-ID: <logo>\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "iVBORw==\r\n"
        "--%2--\r\n"
        "\r\n"
        "--%3\r\n"
        "Content-Type: text/plain; name=\"a.txt\"\r\n"
        "Content-Disposition: attachment; filename=\"a.txt\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "aGVsbG8=\r\n"
        "--%3--\r\n"_s.arg(alt, related, mixed);
    // Compared as text, which keeps "ë" readable on a failure; all three placeholders were filled
    // by one arg call, so inserted text is not searched for placeholders again.
    EXPECT_EQ(QString::fromUtf8(build(m)), expected);
}

// Whichever single level is present carries UUID 1. This shows that a UUID is drawn only for a
// level that is written, so numbering depends on the message's content and not on the kind of
// level.
TEST(MimeBuilderLayout, LevelsAreLeftOutWhenThereIsNothingToWrap)
{
    OutgoingMessage htmlOnly = plainMessage();
    htmlOnly.bodyHTML = u"<b>x</b>"_s;
    // The pattern runs on to the "--" of the first delimiter, so it also checks that nothing
    // stands between the header block and the first part.
    EXPECT_TRUE(build(htmlOnly).contains("\r\nContent-Type: multipart/alternative; boundary=\"pelmar-alt-" + pinned(1).toLatin1() + "\"\r\n\r\n--"));

    // Only an inline image: related is the top level and wraps the single plain part.
    OutgoingMessage inlineOnly = plainMessage();
    inlineOnly.attachments = {attachment(u"i.png"_s, u"image/png"_s, "x", u"cid1"_s)};
    const QByteArray related = build(inlineOnly);
    EXPECT_TRUE(headerLines(related).contains(u"Content-Type: multipart/related; boundary=\"pelmar-related-"_s + pinned(1) + u"\""_s));
    EXPECT_TRUE(related.contains("\r\n--pelmar-related-" + pinned(1).toLatin1() + "\r\nContent-Type: text/plain; charset=utf-8\r\n"));
    EXPECT_FALSE(related.contains("multipart/mixed"));

    // An empty content id is an ordinary attachment.
    OutgoingMessage emptyCID = plainMessage();
    // QString() gives an optional that holds an empty string, not an empty optional, so this
    // reaches a different state than leaving the argument out.
    emptyCID.attachments = {attachment(u"f.bin"_s, u"application/octet-stream"_s, "x", QString())};
    const QByteArray mixed = build(emptyCID);
    EXPECT_TRUE(headerLines(mixed).contains(u"Content-Type: multipart/mixed; boundary=\"pelmar-"_s + pinned(1) + u"\""_s));
    EXPECT_TRUE(mixed.contains("Content-Disposition: attachment; filename=\"f.bin\"\r\n"));
    EXPECT_FALSE(mixed.contains("multipart/related"));
    EXPECT_FALSE(mixed.contains("Content-ID"));
}

// Bcc is written before Cc, and comparing the full name list fixes that order. To is treated
// differently from the two: it keeps its line even when empty, while a blank Cc or Bcc is left
// out.
TEST(MimeBuilderHeaders, RecipientHeadersOrderAndBlankness)
{
    OutgoingMessage m = plainMessage();
    m.cc = u"  carol@example.com"_s;
    m.bcc = u"dave@example.com"_s;
    m.to = QString();
    const QByteArray data = build(m);
    EXPECT_EQ(headerNames(data), (QStringList{u"From"_s, u"To"_s, u"Bcc"_s, u"Cc"_s, u"Subject"_s, u"MIME-Version"_s,
                                              u"Content-Type"_s, u"Content-Transfer-Encoding"_s}));
    EXPECT_TRUE(headerLines(data).contains(u"Cc:   carol@example.com"_s)); // leading spaces kept
    EXPECT_TRUE(headerLines(data).contains(u"To: "_s));                     // written even when empty

    const QByteArray withoutBcc = build(m, MIMEBuilder::BccHeader::Omit);
    // Both the header name and the address are searched in the whole message, so a hidden
    // recipient can't turn up in another place either.
    EXPECT_FALSE(withoutBcc.contains("Bcc"));
    EXPECT_FALSE(withoutBcc.contains("dave@example.com"));

    m.cc = u"\u3000\u00A0"_s; // only white space of other kinds
    EXPECT_FALSE(build(m).contains("Cc:"));
}

// Addresses are written as raw UTF-8, unlike the subject, which becomes an encoded word.
// startsWith also fixes From and To as the first two lines.
TEST(MimeBuilderHeaders, NonASCIIStaysUTF8InFromAndTo)
{
    OutgoingMessage m = plainMessage();
    m.to = u"Zo\u00EB <zoe@example.com>"_s;
    const QByteArray data = MIMEBuilder::mimeMessageData(u"j\u00F6rg@example.com"_s, m, MIMEBuilder::BccHeader::Include, countingUUIDs());
    EXPECT_TRUE(data.startsWith("From: j\xC3\xB6rg@example.com\r\nTo: Zo\xC3\xAB <zoe@example.com>\r\n"));
}

// ASCII subjects stay readable, with double quotes turned into apostrophes. CR and LF are each
// replaced by one space, so "a\r\nb" keeps two spaces. One non-ASCII character puts the whole
// subject into Base64: "Café" is five bytes and gives "Q2Fmw6k=".
TEST(MimeBuilderHeaders, SubjectForms)
{
    struct Case
    {
        QString subject;
        QString header;
    } cases[] = {
        {u"Plain"_s, u"Subject: Plain"_s},
        {u"Say \"hi\""_s, u"Subject: Say 'hi'"_s},
        {u"a\r\nb"_s, u"Subject: a  b"_s},
        {u"Caf\u00E9"_s, u"Subject: =?UTF-8?B?Q2Fmw6k=?="_s},
        {QString(), u"Subject: "_s},
    };
    for (const Case &c : cases) {
        OutgoingMessage m = plainMessage();
        m.subject = c.subject;
        EXPECT_TRUE(headerLines(build(m)).contains(c.header)) << c.header.toStdString();
    }

    // A long non-ASCII subject is still one encoded word over the whole text.
    OutgoingMessage m = plainMessage();
    // 200 bytes of "é" and 4 of " 'q'" make 272 Base64 characters on one line; folding or
    // splitting the word would fail the line comparison. The expected text also shows that quotes
    // are replaced before encoding.
    m.subject = QString(100, u'\u00E9') + u" \"q\""_s;
    const QString expected = u"Subject: =?UTF-8?B?"_s
        + QString::fromLatin1((QString(100, u'\u00E9') + u" 'q'"_s).toUtf8().toBase64()) + u"?="_s;
    EXPECT_TRUE(headerLines(build(m)).contains(expected));
}

// Here the presence of the optional decides, not its content: an empty id still writes both
// headers with empty values, and only a reset one leaves them out. Cc and Bcc follow the opposite
// rule.
TEST(MimeBuilderHeaders, ReplyReferences)
{
    OutgoingMessage m = plainMessage();
    m.inReplyTo = QString(u""_s);
    QStringList lines = headerLines(build(m));
    EXPECT_TRUE(lines.contains(u"In-Reply-To: "_s));
    EXPECT_TRUE(lines.contains(u"References: "_s));
    // Tests the position as well: the reply headers come straight after MIME-Version.
    EXPECT_EQ(lines.indexOf(u"In-Reply-To: "_s), lines.indexOf(u"MIME-Version: 1.0"_s) + 1);

    m.inReplyTo.reset();
    EXPECT_FALSE(build(m).contains("In-Reply-To"));
    EXPECT_FALSE(build(m).contains("References"));
}

// A quoted name before an address in angle brackets is unquoted and quoted again only where
// needed. "Doe, Jane" keeps its quotes, since its comma would otherwise split it into two
// recipients; "Jane Doe" loses them. Line breaks inside a name become spaces, so the "Bcc:" in it
// stays part of the name.
TEST(MimeBuilderHeaders, QuotedDisplayNamesInCcAndBccAreQuotedNotSplit)
{
    struct Case
    {
        QString value;
        QString written;
    } cases[] = {
        {u"\"Doe, Jane\" <jane@example.com>"_s, u"\"Doe, Jane\" <jane@example.com>"_s},
        {u"\"Jane Doe\" <jane@example.com>, bob@example.com"_s, u"Jane Doe <jane@example.com>, bob@example.com"_s},
        {u"\"Say \\\"hi\\\"\" <a@example.com>"_s, u"\"Say \\\"hi\\\"\" <a@example.com>"_s},
        {u"\"Doe\r\nBcc: x@evil.example\" <jane@example.com>"_s, u"\"Doe  Bcc: x@evil.example\" <jane@example.com>"_s},
        // Not a quoted-name mailbox: the quotes become apostrophes as before.
        {u"\"unclosed <a@example.com>"_s, u"'unclosed <a@example.com>"_s},
        {u"\"a@example.com\""_s, u"'a@example.com'"_s},
        {u"plain@example.com,  other@example.com"_s, u"plain@example.com,  other@example.com"_s},
    };
    for (const Case &c : cases) {
        OutgoingMessage m = plainMessage();
        m.cc = c.value;
        // The same value goes into both fields, because both headers must follow the same quoting
        // rules.
        m.bcc = c.value;
        const QStringList lines = headerLines(build(m));
        EXPECT_TRUE(lines.contains(u"Cc: "_s + c.written)) << c.value.toStdString() << "\n" << lines.join(u'|').toStdString();
        EXPECT_TRUE(lines.contains(u"Bcc: "_s + c.written)) << c.value.toStdString();
    }
}

// The hostile text goes into the sender and every header field of the message, and into an
// attachment's name, type and content id. Two attachments are needed, since one with a content id
// and one without are written with different headers.
TEST(MimeBuilderHeaders, NoValueCanStartAHeaderLine)
{
    // Holds all three kinds of line break: CR LF, a lone CR and a lone LF.
    const QString evil = u"x\r\nX-Injected: 1\rY-Injected: 2\nZ-Injected: 3"_s;
    OutgoingMessage m = plainMessage();
    m.to = evil;
    m.cc = evil;
    m.bcc = evil;
    m.subject = evil;
    m.inReplyTo = evil;
    m.attachments = {attachment(evil, evil, "data", evil), attachment(evil, evil, "data")};
    const QByteArray data = MIMEBuilder::mimeMessageData(evil, m, MIMEBuilder::BccHeader::Include, countingUUIDs());
    // Looks only at positions where a line could start. The words themselves may remain in the
    // output as part of a flattened value, which is harmless.
    static const QRegularExpression injected(u"(^|[\\r\\n])[XYZ]-Injected"_s);
    EXPECT_FALSE(QString::fromUtf8(data).contains(injected));
    // Every CR in the output belongs to a CR LF pair written by the builder.
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (data[i] == '\r') {
            // The bound is tested before the next byte is read. Only CR is checked this way,
            // because the message body contains a bare LF that is kept as it is.
            ASSERT_TRUE(i + 1 < data.size() && data[i + 1] == '\n') << "bare CR at " << i;
        }
    }
}

// The name is written in the same form in both headers of the part. Double quotes become
// apostrophes, "é" stays as UTF-8, and each backslash is doubled, so C:\dir\f.txt is sent as
// C:\\dir\\f.txt; the literals here double each of those once more.
TEST(MimeBuilderAttachments, FileNameForms)
{
    OutgoingMessage m = plainMessage();
    m.attachments = {attachment(u"say \"hi\".txt"_s, u"text/plain"_s, "a"),
                     attachment(u"R\u00E9sum\u00E9.pdf"_s, u"application/pdf"_s, "b"),
                     attachment(u"C:\\dir\\f.txt"_s, u"text/plain"_s, "c")};
    const QString data = QString::fromUtf8(build(m));
    EXPECT_TRUE(data.contains(u"Content-Type: text/plain; name=\"say 'hi'.txt\"\r\nContent-Disposition: attachment; filename=\"say 'hi'.txt\"\r\n"_s));
    EXPECT_TRUE(data.contains(u"name=\"R\u00E9sum\u00E9.pdf\"\r\nContent-Disposition: attachment; filename=\"R\u00E9sum\u00E9.pdf\"\r\n"_s));
    EXPECT_TRUE(data.contains(u"filename=\"C:\\\\dir\\\\f.txt\"\r\n"_s));
}

// The sizes surround the line limit: 57 bytes fill exactly one line of 76 characters, 56 do so
// with padding, and 58 need a second line of 4. 114 bytes must give two full lines without an
// empty third, and 1000 give 17 full lines and one of 44.
TEST(MimeBuilderAttachments, Base64LinesOf76WithCRLF)
{
    QByteArray bytes;
    // 37 is odd, so each run of 256 bytes contains every byte value once, including NUL, CR and
    // LF.
    for (int i = 0; i < 1000; ++i)
        bytes.append(char(i * 37 + 11));
    for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(56), qsizetype(57), qsizetype(58),
                                 qsizetype(114), qsizetype(1000)}) {
        OutgoingMessage m = plainMessage();
        m.attachments = {attachment(u"f"_s, u"application/octet-stream"_s, bytes.first(size))};
        const QByteArray data = build(m);
        const QByteArray head = "Content-Transfer-Encoding: base64\r\n\r\n";
        // The first match is the attachment's, since the text part before it is marked 8bit.
        const qsizetype start = data.indexOf(head) + head.size();
        // For size 0 this match lies at start itself, which makes body empty and lines a list of
        // one empty entry.
        const qsizetype end = data.indexOf("\r\n--pelmar-", start);
        const QByteArray body = data.sliced(start, end - start);
        // Splitting at LF leaves the CR on every line but the last. That is why a full line counts
        // 77 here and the last one at most 76.
        const QList<QByteArray> lines = body.split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const bool last = i + 1 == lines.size();
            EXPECT_EQ(lines[i].endsWith('\r'), !last) << size;
            EXPECT_LE(lines[i].size(), last ? 76 : 77) << size;
            if (!last) {
                EXPECT_EQ(lines[i].size(), 77) << size; // full lines only, then the remainder
            }
        }
        // The line ends are removed from a copy, because replace changes the array it is called
        // on.
        EXPECT_EQ(QByteArray::fromBase64(QByteArray(body).replace("\r\n", "")), bytes.first(size)) << size;
        if (size == 0) { // an empty body followed directly by the part's line end
            EXPECT_TRUE(data.contains(head + "\r\n--pelmar-"));
        }
    }
}

// No UUID source is passed, so the builder's default is in use. Both calls get the same message,
// attachment id included, so only the boundaries can make the results differ.
TEST(MimeBuilderBoundaries, FreshOnEveryCall)
{
    OutgoingMessage m = plainMessage();
    m.bodyHTML = u"<p>x</p>"_s;
    m.attachments = {attachment(u"f"_s, u"text/plain"_s, "x")};
    const QByteArray first = MIMEBuilder::mimeMessageData(u"a@b.c"_s, m, MIMEBuilder::BccHeader::Omit);
    const QByteArray second = MIMEBuilder::mimeMessageData(u"a@b.c"_s, m, MIMEBuilder::BccHeader::Omit);
    EXPECT_NE(first, second);
    static const QRegularExpression boundary(
        u"boundary=\"pelmar-(alt-)?[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\""_s);
    // Two boundaries are declared, alternative for the HTML and mixed for the attachment.
    // Delimiter lines are not counted, because the pattern starts at the boundary parameter.
    EXPECT_EQ(QString::fromUtf8(first).count(boundary), 2);
}

} // namespace
