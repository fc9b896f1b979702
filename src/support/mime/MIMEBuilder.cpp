// MIME message building: the header block, the alternative / related / mixed nesting and
// 76-column base64, written straight into one buffer sized up front.
#include "support/mime/MIMEBuilder.h"

#include "models/MailAddressFormat.h"
#include "support/mime/MailContentText.h"

#include <QStringEncoder>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace pelmar {

namespace {

constexpr QByteArrayView kCRLF = "\r\n";
constexpr qsizetype kBase64LineLength = 76;
constexpr qsizetype kBase64BytesPerLine = kBase64LineLength / 4 * 3;

// Each CR and each LF becomes one space: a value can never start a header line of its own.
QString withoutLineBreaks(QStringView value)
{
    QString result = value.toString();
    for (QChar &c : result) {
        if (c == u'\r' || c == u'\n')
            c = u' ';
    }
    return result;
}

// Line breaks to spaces, then double quotes to apostrophes.
QString headerSafe(QStringView value)
{
    QString result = withoutLineBreaks(value);
    result.replace(u'"', u'\'');
    return result;
}

// The header-safe value for the inside of a quoted parameter. A backslash is the quoting
// escape of MIME parameters, so one left bare would swallow the character after it (or the
// closing quote) at the receiver; it is escaped instead.
QString quotedParameterValue(QStringView value)
{
    QString result = headerSafe(value);
    result.replace(u'\\', QStringLiteral("\\\\"));
    return result;
}

} // namespace

std::optional<QList<QStringView>> MIMEBuilder::splitAddressList(QStringView value)
{
    QList<QStringView> entries;
    bool inQuote = false;
    bool escaped = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (inQuote) {
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inQuote = false;
        } else if (c == u'"') {
            inQuote = true;
        } else if (c == u',') {
            entries.append(value.sliced(start, i - start));
            start = i + 1;
        }
    }
    if (inQuote)
        return std::nullopt;
    entries.append(value.sliced(start));
    return entries;
}

namespace {

// The display name of a phrase with its quoted strings opened up.
QString unquotedPhrase(QStringView phrase)
{
    QString name;
    name.reserve(phrase.size());
    bool inQuote = false;
    bool escaped = false;
    for (const QChar c : phrase) {
        if (escaped) {
            name.append(c);
            escaped = false;
        } else if (inQuote && c == u'\\') {
            escaped = true;
        } else if (c == u'"') {
            inQuote = !inQuote;
        } else {
            name.append(c);
        }
    }
    return name;
}

// One entry of a Cc or Bcc list holding a double quote: `phrase <address>` becomes the
// mailbox quoted by RFC 5322's rules; anything else falls back to the header-safe form.
QString quotedMailboxEntry(QStringView entry)
{
    qsizetype leading = 0;
    while (leading < entry.size() && MailContentText::isWhitespaceOrNewline(entry[leading].unicode()))
        ++leading;
    qsizetype end = entry.size();
    while (end > leading && MailContentText::isWhitespaceOrNewline(entry[end - 1].unicode()))
        --end;
    const QStringView mailbox = entry.sliced(leading, end - leading);
    if (!mailbox.endsWith(u'>'))
        return headerSafe(entry);

    // The address's opening bracket: the last '<' outside a quoted string.
    qsizetype open = -1;
    bool inQuote = false;
    bool escaped = false;
    for (qsizetype i = 0; i < mailbox.size(); ++i) {
        const QChar c = mailbox[i];
        if (inQuote) {
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inQuote = false;
        } else if (c == u'"') {
            inQuote = true;
        } else if (c == u'<') {
            open = i;
        }
    }
    if (open < 0)
        return headerSafe(entry);
    const QStringView address = mailbox.sliced(open + 1, mailbox.size() - open - 2);
    if (address.contains(u'"') || address.contains(u'<') || address.contains(u'>'))
        return headerSafe(entry);
    const QString name = withoutLineBreaks(unquotedPhrase(mailbox.first(open)));
    return withoutLineBreaks(entry.first(leading)) + formatMailbox(name, withoutLineBreaks(address));
}

// A Cc or Bcc value. Without double quotes it is written as typed (line breaks made
// spaces). A quoted display name is re-quoted rather than having its quotes turned into
// apostrophes: an apostrophe does not quote, so a name holding a comma would otherwise
// split into two broken addresses.
QString addressListHeaderValue(const QString &value)
{
    if (!value.contains(u'"'))
        return withoutLineBreaks(value);
    const std::optional<QList<QStringView>> entries = MIMEBuilder::splitAddressList(value);
    if (!entries)
        return headerSafe(value);
    QString result;
    result.reserve(value.size() + 8);
    for (qsizetype i = 0; i < entries->size(); ++i) {
        if (i > 0)
            result.append(u',');
        const QStringView entry = entries->at(i);
        result.append(entry.contains(u'"') ? quotedMailboxEntry(entry) : withoutLineBreaks(entry));
    }
    return result;
}

bool hasNonASCII(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() > 127)
            return true;
    }
    return false;
}

// Exact UTF-8 size of a text as QStringEncoder writes it (a lone surrogate becomes U+FFFD).
qsizetype utf8Length(QStringView text)
{
    qsizetype length = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80)
            length += 1;
        else if (c < 0x800)
            length += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            length += 4;
            ++i;
        } else
            length += 3;
    }
    return length;
}

qsizetype base64Length(qsizetype bytes)
{
    const qsizetype characters = (bytes + 2) / 3 * 4;
    const qsizetype lines = (characters + kBase64LineLength - 1) / kBase64LineLength;
    return characters + (lines > 1 ? (lines - 1) * 2 : 0);
}

QString canonicalUUIDText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

bool isInline(const MailAttachment &attachment)
{
    return attachment.contentID && !attachment.contentID->isEmpty();
}

// RFC 2045's quoted-printable of the text's UTF-8: CR LF and a lone LF end a line, lines
// stay within 76 characters, and space or tab before a line end is encoded.
QByteArray quotedPrintable(const QString &text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 4 + 16);
    qsizetype column = 0;
    const auto put = [&](const char *piece, qsizetype length) {
        if (column + length > 75) {
            out.append("=\r\n");
            column = 0;
        }
        out.append(piece, length);
        column += length;
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const bool lineEnd = c == '\n' || (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n');
        if (lineEnd) {
            if (c == '\r')
                ++i;
            out.append("\r\n");
            column = 0;
            continue;
        }
        const bool beforeLineEnd = i + 1 >= bytes.size() || bytes[i + 1] == '\n'
            || (bytes[i + 1] == '\r' && i + 2 < bytes.size() && bytes[i + 2] == '\n');
        const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !beforeLineEnd);
        if (literal) {
            const char one = char(c);
            put(&one, 1);
        } else {
            const char encoded[3] = {'=', hex[c >> 4], hex[c & 0xF]};
            put(encoded, 3);
        }
    }
    return out;
}

// Whether a text can go as it is: no NUL, no lone CR, no line longer than SMTP's 998
// bytes (a non-ASCII unit counted at its largest UTF-8 size, three), and ASCII alone
// unless 8-bit may go.
bool travelsAsItIs(QStringView text, bool eightBit)
{
    qsizetype lineLength = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if ((c > 127 && !eightBit) || c == 0)
            return false;
        // The writer ends every line with CRLF, whatever ended it in the text.
        if (c == u'\n' || c == u'\r') {
            lineLength = 0;
        } else if ((lineLength += c > 127 ? 3 : 1) > 998) {
            return false;
        }
    }
    return true;
}

// A display name as one encoded word when it is not ASCII.
QString encodedPhrase(const QString &name)
{
    if (!hasNonASCII(name))
        return name;
    return QStringLiteral("=?UTF-8?B?") + QString::fromLatin1(name.toUtf8().toBase64()) + QStringLiteral("?=");
}

// An address list with every non-ASCII display name as an encoded word, for a message that
// must be ASCII throughout. Entries without a name, or that do not parse, stay as written.
QString sevenBitAddressList(const QString &value)
{
    const QString safe = withoutLineBreaks(value);
    if (!hasNonASCII(safe))
        return addressListHeaderValue(value);
    const std::optional<QList<QStringView>> entries = MIMEBuilder::splitAddressList(safe);
    if (!entries)
        return safe;
    QStringList written;
    for (const QStringView entry : *entries) {
        const QStringView mailbox = entry.trimmed();
        const qsizetype open = mailbox.lastIndexOf(u'<');
        if (!hasNonASCII(entry) || !mailbox.endsWith(u'>') || open < 0) {
            written.append(entry.toString());
            continue;
        }
        const QString name = unquotedPhrase(mailbox.first(open)).trimmed();
        const QStringView address = mailbox.sliced(open);
        written.append(name.isEmpty() ? address.toString() : encodedPhrase(name) + u' ' + address.toString());
    }
    return written.join(u',');
}

// `name="file.pdf"`, or RFC 2231's `name*=utf-8''…` for a name that is not ASCII in a
// message that must be.
QString fileNameParameter(QStringView key, const QString &fileName, MIMEBuilder::BodyEncoding encoding)
{
    const QString quoted = quotedParameterValue(fileName);
    if (encoding == MIMEBuilder::BodyEncoding::eightBit || !hasNonASCII(quoted))
        return key.toString() + QStringLiteral("=\"") + quoted + u'"';
    return key.toString() + QStringLiteral("*=utf-8''")
        + QString::fromLatin1(withoutLineBreaks(fileName).toUtf8().toPercentEncoding());
}

} // namespace

struct MIMEBuilder::Boundaries
{
    QString alternative;
    QString related;
    QString mixed;
};

// Appends to one buffer reserved up front; text goes through the UTF-8 encoder straight
// into it and attachments through one base64 pass, so no byte is copied twice.
class MIMEBuilder::Writer
{
public:
    void reserve(qsizetype size) { m_data.reserve(size); }

    Writer &operator<<(QByteArrayView ascii)
    {
        m_data.append(ascii);
        return *this;
    }

    template <qsizetype N>
    Writer &operator<<(const char (&ascii)[N])
    {
        return *this << QByteArrayView(ascii, N - 1);
    }

    Writer &operator<<(QStringView text)
    {
        if (text.isEmpty())
            return *this;
        // Sized exactly, so the buffer reserved up front is never outgrown.
        const qsizetype before = m_data.size();
        m_data.resize(before + utf8Length(text));
        char *end = m_encoder.appendToBuffer(m_data.data() + before, text);
        m_data.resize(end - m_data.constData());
        return *this;
    }

    Writer &operator<<(const QString &text) { return *this << QStringView(text); }

    void line(QByteArrayView ascii) { *this << ascii << kCRLF; }
    void delimiterLine(const QString &boundary) { *this << "--" << boundary << kCRLF; }
    void closingLine(const QString &boundary) { *this << "--" << boundary << "--" << kCRLF; }

    // Lines of 76 characters joined by CR LF; the last line has no break of its own.
    void base64(const QByteArray &bytes)
    {
        static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // Two output characters per 12 input bits: half the lookups of one per 6 bits, for
        // the part of a message that holds nearly all of its bytes.
        struct Pairs
        {
            char at[4096][2];
        };
        static constexpr Pairs pairs = [] {
            Pairs table{};
            for (int i = 0; i < 4096; ++i) {
                table.at[i][0] = alphabet[i >> 6];
                table.at[i][1] = alphabet[i & 0x3F];
            }
            return table;
        }();
        const qsizetype before = m_data.size();
        m_data.resize(before + base64Length(bytes.size()));
        char *out = m_data.data() + before;
        const auto *in = reinterpret_cast<const unsigned char *>(bytes.constData());
        const qsizetype n = bytes.size();
        qsizetype i = 0;
        while (i < n) {
            if (i > 0) {
                *out++ = '\r';
                *out++ = '\n';
            }
            const qsizetype lineEnd = std::min(n, i + kBase64BytesPerLine);
            for (; i + 3 <= lineEnd; i += 3) {
                const quint32 group = (quint32(in[i]) << 16) | (quint32(in[i + 1]) << 8) | quint32(in[i + 2]);
                std::memcpy(out, pairs.at[group >> 12], 2);
                std::memcpy(out + 2, pairs.at[group & 0xFFF], 2);
                out += 4;
            }
            if (i < lineEnd) { // one or two bytes left: only on the very last line
                const bool two = lineEnd - i == 2;
                const quint32 group = (quint32(in[i]) << 16) | (two ? quint32(in[i + 1]) << 8 : 0);
                *out++ = alphabet[(group >> 18) & 0x3F];
                *out++ = alphabet[(group >> 12) & 0x3F];
                *out++ = two ? alphabet[(group >> 6) & 0x3F] : '=';
                *out++ = '=';
                i = lineEnd;
            }
        }
        Q_ASSERT(out == m_data.data() + m_data.size());
    }

    QByteArray take() { return std::move(m_data); }

private:
    QByteArray m_data;
    // Stateless: a lone surrogate at the end of one text must not carry into the next.
    QStringEncoder m_encoder{QStringEncoder::Utf8, QStringConverter::Flag::Stateless};
};

QByteArray MIMEBuilder::mimeMessageData(const QString &from, const OutgoingMessage &message, BccHeader bcc,
                                        const UUIDSource &uuidSource, BodyEncoding encoding)
{
    QList<const MailAttachment *> inlineAttachments;
    QList<const MailAttachment *> regularAttachments;
    for (const MailAttachment &attachment : message.attachments)
        (isInline(attachment) ? inlineAttachments : regularAttachments).append(&attachment);

    const bool hasHTML = message.bodyHTML && !message.bodyHTML->isEmpty();
    const auto nextUUID = [&uuidSource] { return canonicalUUIDText(uuidSource ? uuidSource() : QUuid::createUuid()); };
    Boundaries boundaries;
    if (hasHTML)
        boundaries.alternative = QStringLiteral("pelmar-alt-") + nextUUID();
    if (!inlineAttachments.isEmpty())
        boundaries.related = QStringLiteral("pelmar-related-") + nextUUID();
    if (!regularAttachments.isEmpty())
        boundaries.mixed = QStringLiteral("pelmar-") + nextUUID();

    const QString fromValue = withoutLineBreaks(from);
    const bool sevenBit = encoding == BodyEncoding::sevenBit;
    const auto addressList = [sevenBit](const QString &value) {
        return sevenBit ? sevenBitAddressList(value) : addressListHeaderValue(value);
    };
    const QString toValue = sevenBit ? sevenBitAddressList(message.to) : withoutLineBreaks(message.to);
    const bool writesBcc = bcc == BccHeader::Include && !MailContentText::isBlank(message.bcc);
    const QString bccValue = writesBcc ? addressList(message.bcc) : QString();
    const bool writesCc = !MailContentText::isBlank(message.cc);
    const QString ccValue = writesCc ? addressList(message.cc) : QString();
    const QString subjectValue = encodedHeaderValue(message.subject);
    const QString referenceValue = message.inReplyTo ? withoutLineBreaks(*message.inReplyTo) : QString();

    // Headers and part headers are a few hundred bytes; texts and base64 are sized exactly.
    qsizetype size = 1024 + 4 * (boundaries.alternative.size() + boundaries.related.size() + boundaries.mixed.size());
    for (const QString *text : {&fromValue, &toValue, &bccValue, &ccValue, &subjectValue, &referenceValue, &referenceValue, &message.body})
        size += utf8Length(*text);
    if (hasHTML)
        size += utf8Length(*message.bodyHTML);
    for (const MailAttachment &attachment : message.attachments) {
        size += 256 + base64Length(attachment.data.size()) + 2 * utf8Length(attachment.fileName)
            + utf8Length(attachment.mimeType) + (attachment.contentID ? utf8Length(*attachment.contentID) : 0);
    }
    Writer out;
    out.reserve(size);

    out << "From: " << fromValue << kCRLF;
    out << "To: " << toValue << kCRLF;
    if (writesBcc)
        out << "Bcc: " << bccValue << kCRLF;
    if (writesCc)
        out << "Cc: " << ccValue << kCRLF;
    out << "Subject: " << subjectValue << kCRLF;
    out.line("MIME-Version: 1.0");
    if (message.inReplyTo) {
        out << "In-Reply-To: " << referenceValue << kCRLF;
        out << "References: " << referenceValue << kCRLF;
    }

    if (regularAttachments.isEmpty()) {
        // The body's own Content-Type lines join the header block.
        relatedBody(out, message, inlineAttachments, boundaries, encoding);
        return out.take();
    }

    out << "Content-Type: multipart/mixed; boundary=\"" << boundaries.mixed << "\"" << kCRLF;
    out << kCRLF;
    out.delimiterLine(boundaries.mixed);
    relatedBody(out, message, inlineAttachments, boundaries, encoding);
    out << kCRLF;
    for (const MailAttachment *attachment : regularAttachments) {
        out.delimiterLine(boundaries.mixed);
        out << "Content-Type: " << headerSafe(attachment->mimeType) << "; "
            << fileNameParameter(u"name", attachment->fileName, encoding) << kCRLF;
        out << "Content-Disposition: attachment; " << fileNameParameter(u"filename", attachment->fileName, encoding)
            << kCRLF;
        out.line("Content-Transfer-Encoding: base64");
        out << kCRLF;
        out.base64(attachment->data);
        out << kCRLF;
    }
    out.closingLine(boundaries.mixed);
    return out.take();
}

void MIMEBuilder::textPart(Writer &out, const char *type, const QString &text, BodyEncoding encoding)
{
    out << "Content-Type: " << QByteArrayView(type, qstrlen(type)) << "; charset=utf-8" << kCRLF;
    // A line too long for SMTP goes quoted-printable even where 8-bit may go.
    if (encoding == BodyEncoding::eightBit && travelsAsItIs(text, true)) {
        out << "Content-Transfer-Encoding: 8bit" << kCRLF << kCRLF << text;
    } else if (travelsAsItIs(text, false)) {
        out << "Content-Transfer-Encoding: 7bit" << kCRLF << kCRLF << text;
    } else {
        const QByteArray encoded = quotedPrintable(text);
        out << "Content-Transfer-Encoding: quoted-printable" << kCRLF << kCRLF << QByteArrayView(encoded);
    }
}

void MIMEBuilder::alternativeBody(Writer &out, const OutgoingMessage &message, const Boundaries &boundaries,
                                  BodyEncoding encoding)
{
    if (!message.bodyHTML || message.bodyHTML->isEmpty()) {
        textPart(out, "text/plain", message.body, encoding);
        return;
    }
    const QString &boundary = boundaries.alternative;
    out << "Content-Type: multipart/alternative; boundary=\"" << boundary << "\"" << kCRLF;
    out << kCRLF;
    out.delimiterLine(boundary);
    textPart(out, "text/plain", message.body, encoding);
    out << kCRLF;
    out.delimiterLine(boundary);
    textPart(out, "text/html", *message.bodyHTML, encoding);
    out << kCRLF;
    out.closingLine(boundary);
}

void MIMEBuilder::relatedBody(Writer &out, const OutgoingMessage &message,
                              const QList<const MailAttachment *> &inlineAttachments, const Boundaries &boundaries,
                              BodyEncoding encoding)
{
    if (inlineAttachments.isEmpty()) {
        alternativeBody(out, message, boundaries, encoding);
        return;
    }
    const QString &boundary = boundaries.related;
    out << "Content-Type: multipart/related; boundary=\"" << boundary << "\"" << kCRLF;
    out << kCRLF;
    out.delimiterLine(boundary);
    alternativeBody(out, message, boundaries, encoding);
    out << kCRLF;
    for (const MailAttachment *attachment : inlineAttachments) {
        out.delimiterLine(boundary);
        out << "Content-Type: " << headerSafe(attachment->mimeType) << "; "
            << fileNameParameter(u"name", attachment->fileName, encoding) << kCRLF;
        out << "Content-Disposition: inline; " << fileNameParameter(u"filename", attachment->fileName, encoding)
            << kCRLF;
        out << "Content-ID: <" << headerSafe(*attachment->contentID) << ">" << kCRLF;
        out.line("Content-Transfer-Encoding: base64");
        out << kCRLF;
        out.base64(attachment->data);
        out << kCRLF;
    }
    out.closingLine(boundary);
}

QString MIMEBuilder::encodedHeaderValue(const QString &value)
{
    const QString safe = headerSafe(value);
    if (!hasNonASCII(safe))
        return safe;
    // One encoded word however long: the subject is never split.
    return QStringLiteral("=?UTF-8?B?") + QString::fromLatin1(safe.toUtf8().toBase64()) + QStringLiteral("?=");
}

} // namespace pelmar
