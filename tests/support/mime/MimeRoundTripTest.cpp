// Built messages read back by an independent parser (Python's standard e-mail package):
// structure, headers, decoded texts and attachment bytes must be what went in.
#include "support/mime/MIMEBuilder.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>

using pelmar::MailAttachment;
using pelmar::MIMEBuilder;
using pelmar::OutgoingMessage;
using namespace Qt::StringLiterals;

namespace {

// Debian's interpreter, which has the standard library; the one first on PATH may not.
constexpr auto kPython = "/usr/bin/python3";

// Runs MimeRoundTrip.py with the message on standard input and reads one JSON object from its
// standard output. A failed start, a timeout or a non-zero exit code records a test failure and
// gives an empty object. Output that is not a JSON object also gives an empty one, but records
// nothing, so callers assert that the result is not empty before they look at single keys.
QJsonObject parsedByPython(const QByteArray &message)
{
    QProcess python;
    python.start(QString::fromLatin1(kPython), {QStringLiteral(PELMAR_SOURCE_DIR "/tests/support/mime/MimeRoundTrip.py")});
    if (!python.waitForStarted(10000)) {
        ADD_FAILURE() << "could not start " << kPython;
        return {};
    }
    python.write(message);
    // Ends the script's input once the pending bytes are written. A script that reads to the end
    // of its input would otherwise wait until the time limit below.
    python.closeWriteChannel();
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        ADD_FAILURE() << "parser failed: " << python.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// One-line JSON for failure messages, used to show which defects the parser reported.
std::string compact(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

// A [name, address] pair in the shape the script reports. An address without a display name has an
// empty string there, not null.
QJsonArray mailbox(const QString &name, const QString &address)
{
    return QJsonArray{name, address};
}

// The JSON object expected for one part that holds content. Tests compare whole objects, so every
// key must be present, with null for whatever the part does not carry. The defaults suit
// attachments, which travel as base64; text parts pass their charset and transfer encoding.
QJsonObject leaf(const QString &type, const QByteArray &data, const QJsonValue &filename = QJsonValue::Null,
                 const QJsonValue &contentID = QJsonValue::Null, const QJsonValue &disposition = QJsonValue::Null,
                 const QJsonValue &charset = QJsonValue::Null, const QString &transferEncoding = u"base64"_s)
{
    // The content is compared as base64 because a JSON string cannot hold arbitrary bytes: "hi\n"
    // becomes "aGkK". This is the decoded content encoded afresh, whatever transfer encoding the
    // part used in the message.
    return QJsonObject{{u"type"_s, type},
                       {u"charset"_s, charset},
                       {u"filename"_s, filename},
                       {u"contentID"_s, contentID},
                       {u"disposition"_s, disposition},
                       {u"transferEncoding"_s, transferEncoding},
                       {u"data"_s, QString::fromLatin1(data.toBase64())}};
}

// The same seed gives the same bytes on every run, so a failure can be repeated. Values run from 0
// to 255, so NUL, line-end and 8-bit bytes can all occur.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &b : bytes)
        b = char(generator.bounded(256));
    return bytes;
}

TEST(MimeRoundTrip, EveryLevelReadsBackAsWritten)
{
    OutgoingMessage m;
    m.to = u"Zo\u00EB \u00DCnal <zoe@example.com>, plain@example.org"_s;
    // The comma inside the quoted name must not split the address; the parser has to report two
    // mailboxes here, not three.
    m.cc = u"\"Doe, Jane\" <jane@example.com>, \"Bob\" <bob@example.net>"_s;
    m.bcc = u"hidden@example.com"_s;
    m.subject = u"Quarterly r\u00E9sum\u00E9 \u2014 \u65E5\u672C\u8A9E and a rather long tail so the single encoded word runs well past seventy-five characters"_s;
    m.body = u"Hello Zo\u00EB,\r\nthe figures are attached.\r\n\u2014 Me"_s;
    m.bodyHTML = u"<p>Hello Zo\u00EB,</p><p><img src=\"cid:logo@pelmar\"></p>"_s;
    m.inReplyTo = u"<CAF1234@mail.example.com>"_s;
    const QByteArray logo = randomBytes(3000, 1);
    // 100001 is 3 * 33333 + 2, so the base64 text ends in a padded group, while the 3000 bytes of
    // the logo divide evenly and need no padding.
    const QByteArray report = randomBytes(100001, 2);
    // The content ID decides where an attachment goes: the logo has one and is shown inline, while
    // a missing ID and an empty one must both give an ordinary attachment. The other edge cases
    // are a name outside ASCII, content of zero bytes, and a name with backslashes and quotes.
    m.attachments = {
        MailAttachment{QUuid::createUuid(), u"logo.png"_s, u"image/png"_s, logo, u"logo@pelmar"_s},
        MailAttachment{QUuid::createUuid(), u"R\u00E9sum\u00E9 \u65E5\u672C.pdf"_s, u"application/pdf"_s, report, std::nullopt},
        MailAttachment{QUuid::createUuid(), u"empty.txt"_s, u"text/plain"_s, QByteArray(), QString()},
        MailAttachment{QUuid::createUuid(), u"C:\\temp\\say \"hi\".txt"_s, u"text/plain"_s, "hi\n", std::nullopt},
    };

    const QJsonObject parsed = parsedByPython(MIMEBuilder::mimeMessageData(u"me@example.com"_s, m, MIMEBuilder::BccHeader::Include));
    ASSERT_FALSE(parsed.isEmpty());
    EXPECT_TRUE(parsed[u"defects"_s].toArray().isEmpty()) << compact(parsed[u"defects"_s].toArray());
    EXPECT_EQ(parsed[u"subject"_s].toString(), m.subject);
    EXPECT_EQ(parsed[u"from"_s].toArray(), QJsonArray{mailbox(u""_s, u"me@example.com"_s)});
    // The extra parentheses keep the preprocessor from taking the comma between the two mailboxes
    // as a separator of macro arguments. Braces alone do not protect it.
    EXPECT_EQ(parsed[u"to"_s].toArray(), (QJsonArray{mailbox(u"Zo\u00EB \u00DCnal"_s, u"zoe@example.com"_s),
                                                     mailbox(u""_s, u"plain@example.org"_s)}));
    EXPECT_EQ(parsed[u"cc"_s].toArray(), (QJsonArray{mailbox(u"Doe, Jane"_s, u"jane@example.com"_s),
                                                     mailbox(u"Bob"_s, u"bob@example.net"_s)}));
    EXPECT_EQ(parsed[u"bcc"_s].toArray(), QJsonArray{mailbox(u""_s, u"hidden@example.com"_s)});
    EXPECT_EQ(parsed[u"inReplyTo"_s].toString(), *m.inReplyTo);
    // The message answers a single known ID, so References holds just that ID, the same as
    // In-Reply-To.
    EXPECT_EQ(parsed[u"references"_s].toString(), *m.inReplyTo);

    const QJsonObject tree = parsed[u"tree"_s].toObject();
    EXPECT_EQ(tree[u"type"_s].toString(), u"multipart/mixed"_s);
    // The four parts are the related group and the three attachments without a usable content ID.
    // The related group holds the alternative texts and the logo, so that the HTML can refer to
    // the image by its cid.
    const QJsonArray mixedParts = tree[u"parts"_s].toArray();
    ASSERT_EQ(mixedParts.size(), 4);
    EXPECT_EQ(mixedParts[0][u"type"_s].toString(), u"multipart/related"_s);
    const QJsonArray relatedParts = mixedParts[0][u"parts"_s].toArray();
    ASSERT_EQ(relatedParts.size(), 2);
    EXPECT_EQ(relatedParts[0][u"type"_s].toString(), u"multipart/alternative"_s);
    EXPECT_EQ(relatedParts[0][u"parts"_s].toArray().size(), 2);

    const QJsonArray leaves = parsed[u"leaves"_s].toArray();
    // Leaves come in document order: both texts, the logo from the related group, then the other
    // attachments. The content ID gains angle brackets, and the double quotes in the last file
    // name come back as apostrophes while its backslashes survive.
    const QJsonArray expected{
        leaf(u"text/plain"_s, m.body.toUtf8(), QJsonValue::Null, QJsonValue::Null, QJsonValue::Null, u"utf-8"_s, u"8bit"_s),
        leaf(u"text/html"_s, m.bodyHTML->toUtf8(), QJsonValue::Null, QJsonValue::Null, QJsonValue::Null, u"utf-8"_s, u"8bit"_s),
        leaf(u"image/png"_s, logo, u"logo.png"_s, u"<logo@pelmar>"_s, u"inline"_s),
        leaf(u"application/pdf"_s, report, u"R\u00E9sum\u00E9 \u65E5\u672C.pdf"_s, QJsonValue::Null, u"attachment"_s),
        leaf(u"text/plain"_s, QByteArray(), u"empty.txt"_s, QJsonValue::Null, u"attachment"_s),
        leaf(u"text/plain"_s, "hi\n", u"C:\\temp\\say 'hi'.txt"_s, QJsonValue::Null, u"attachment"_s),
    };
    ASSERT_EQ(leaves.size(), expected.size());
    // Comparing leaf by leaf names the one that differs. The message is cut to 300 characters
    // because the report alone is 133336 characters of base64.
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(leaves[i].toObject(), expected[i].toObject()) << "leaf " << i << ": "
            << QJsonDocument(leaves[i].toObject()).toJson(QJsonDocument::Compact).left(300).toStdString();
}

TEST(MimeRoundTrip, SinglePlainPartJoinsTheHeaderBlock)
{
    OutgoingMessage m;
    m.to = u"ann@example.com"_s;
    m.subject = u"Plain"_s;
    m.body = u"Line one\r\nLine two \u00E9"_s;
    const QJsonObject parsed = parsedByPython(MIMEBuilder::mimeMessageData(u"me@example.com"_s, m, MIMEBuilder::BccHeader::Omit));
    ASSERT_FALSE(parsed.isEmpty());
    EXPECT_TRUE(parsed[u"defects"_s].toArray().isEmpty()) << compact(parsed[u"defects"_s].toArray());
    // The exact list, in order: a message with a single part has no multipart level, so the part's
    // own content headers follow those of the message. Unset fields such as Cc and In-Reply-To
    // must leave no header behind.
    EXPECT_EQ(parsed[u"headerNames"_s].toArray(),
              (QJsonArray{u"From"_s, u"To"_s, u"Subject"_s, u"MIME-Version"_s, u"Content-Type"_s, u"Content-Transfer-Encoding"_s}));
    EXPECT_EQ(parsed[u"leaves"_s].toArray(),
              QJsonArray{leaf(u"text/plain"_s, m.body.toUtf8(), QJsonValue::Null, QJsonValue::Null, QJsonValue::Null,
                              u"utf-8"_s, u"8bit"_s)});
}

TEST(MimeRoundTrip, SevenBitMessagesAreASCIIAndReadBackTheSame)
{
    // For an SMTP server without 8BITMIME: names, texts and file names that are not ASCII,
    // a line longer than SMTP allows, and texts that need no encoding at all.
    OutgoingMessage m;
    m.to = u"Zo\u00EB \u00DCnal <zoe@example.com>, plain@example.org"_s;
    m.cc = u"\"M\u00FCller, J\u00FCrgen\" <j@example.com>, \"Bob\" <bob@example.net>"_s;
    m.subject = u"R\u00E9sum\u00E9"_s;
    // Over 1500 characters without a break, then an equals sign, which quoted-printable must
    // escape, and a blank and a tab at the line's end, which a decoder drops unless they are
    // encoded.
    const QString longLine = QString(1500, u'a') + u" = \u00E9 \t"_s;
    // The literal "=3D" must come back as three characters. The other hard lines are one with only
    // a blank, one with only a dot, one starting with "From ", and a character outside the 16-bit
    // range.
    m.body = u"Hello Zo\u00EB, =3D is not an escape.\r\n \r\n"_s + longLine + u"\r\n.\r\nFrom the end \u2014 \U0001F600"_s;
    m.bodyHTML = u"<p>ASCII only</p>"_s;
    const QByteArray report = randomBytes(1000, 4);
    m.attachments = {MailAttachment{QUuid::createUuid(), u"R\u00E9sum\u00E9 \u65E5\u672C.pdf"_s, u"application/pdf"_s,
                                    report, std::nullopt}};
    const QByteArray data = MIMEBuilder::mimeMessageData(u"me@example.com"_s, m, MIMEBuilder::BccHeader::Omit, {},
                                                         MIMEBuilder::BodyEncoding::sevenBit);
    // At a line feed, i - lineStart counts the bytes before it, including the carriage return. The
    // limit of 999 is thus 998 characters of text plus that carriage return.
    for (qsizetype i = 0, lineStart = 0; i < data.size(); ++i) {
        ASSERT_EQ(data[i] & 0x80, 0) << "8-bit byte at " << i;
        if (data[i] == '\n') {
            ASSERT_LE(i - lineStart, 999) << "line too long at " << i;
            lineStart = i + 1;
        }
    }

    const QJsonObject parsed = parsedByPython(data);
    ASSERT_FALSE(parsed.isEmpty());
    EXPECT_TRUE(parsed[u"defects"_s].toArray().isEmpty()) << compact(parsed[u"defects"_s].toArray());
    EXPECT_EQ(parsed[u"subject"_s].toString(), m.subject);
    EXPECT_EQ(parsed[u"to"_s].toArray(), (QJsonArray{mailbox(u"Zo\u00EB \u00DCnal"_s, u"zoe@example.com"_s),
                                                     mailbox(u""_s, u"plain@example.org"_s)}));
    EXPECT_EQ(parsed[u"cc"_s].toArray(), (QJsonArray{mailbox(u"M\u00FCller, J\u00FCrgen"_s, u"j@example.com"_s),
                                                     mailbox(u"Bob"_s, u"bob@example.net"_s)}));
    // A copy that is not const, because replace() below changes it in place.
    QByteArray plain = m.body.toUtf8();
    const QJsonArray leaves = parsed[u"leaves"_s].toArray();
    ASSERT_EQ(leaves.size(), 3);
    // The parser reads quoted-printable line ends as the platform's.
    const QByteArray decodedPlain = QByteArray::fromBase64(leaves[0][u"data"_s].toString().toLatin1());
    EXPECT_EQ(QByteArray(decodedPlain).replace("\r\n", "\n"), plain.replace("\r\n", "\n"));
    EXPECT_EQ(leaves[0][u"transferEncoding"_s].toString(), u"quoted-printable"_s);
    // The HTML is short and pure ASCII, so it goes out as 7bit without quoted-printable, still
    // labelled utf-8.
    EXPECT_EQ(leaves[1].toObject(), leaf(u"text/html"_s, m.bodyHTML->toUtf8(), QJsonValue::Null, QJsonValue::Null,
                                         QJsonValue::Null, u"utf-8"_s, u"7bit"_s));
    EXPECT_EQ(leaves[2].toObject(), leaf(u"application/pdf"_s, report, u"R\u00E9sum\u00E9 \u65E5\u672C.pdf"_s,
                                         QJsonValue::Null, u"attachment"_s));
}

TEST(MimeRoundTrip, InlineImageWithoutOtherAttachments)
{
    OutgoingMessage m;
    m.to = u"ann@example.com"_s;
    m.subject = u"Logo"_s;
    m.body = u"See logo"_s;
    // Each line of 76 characters holds 57 bytes, so the data ends exactly at a line's end, where a
    // surplus or missing line break would show.
    const QByteArray logo = randomBytes(57 * 3, 3); // exactly three full base64 lines
    m.attachments = {MailAttachment{QUuid::createUuid(), u"l.png"_s, u"image/png"_s, logo, u"l1"_s}};
    const QJsonObject parsed = parsedByPython(MIMEBuilder::mimeMessageData(u"me@example.com"_s, m, MIMEBuilder::BccHeader::Omit));
    ASSERT_FALSE(parsed.isEmpty());
    EXPECT_TRUE(parsed[u"defects"_s].toArray().isEmpty()) << compact(parsed[u"defects"_s].toArray());
    // With no ordinary attachment there is no mixed level, and the related group is the root.
    EXPECT_EQ(parsed[u"tree"_s][u"type"_s].toString(), u"multipart/related"_s);
    EXPECT_EQ(parsed[u"leaves"_s].toArray(),
              (QJsonArray{leaf(u"text/plain"_s, "See logo", QJsonValue::Null, QJsonValue::Null, QJsonValue::Null, u"utf-8"_s, u"8bit"_s),
                          leaf(u"image/png"_s, logo, u"l.png"_s, u"<l1>"_s, u"inline"_s)}));
}

} // namespace
