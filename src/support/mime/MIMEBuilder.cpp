// MIME message building: the header block, the alternative / related / mixed nesting and
// 76-column base64, written straight into one buffer sized up front.
#include "support/mime/MIMEBuilder.h"

#include "models/MailAddressFormat.h"
#include "support/mime/MailContentText.h"

#include <QStringEncoder>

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
                                        const UUIDSource &uuidSource)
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
    const QString toValue = withoutLineBreaks(message.to);
    const bool writesBcc = bcc == BccHeader::Include && !MailContentText::isBlank(message.bcc);
    const QString bccValue = writesBcc ? addressListHeaderValue(message.bcc) : QString();
    const bool writesCc = !MailContentText::isBlank(message.cc);
    const QString ccValue = writesCc ? addressListHeaderValue(message.cc) : QString();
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
        relatedBody(out, message, inlineAttachments, boundaries);
        return out.take();
    }

    out << "Content-Type: multipart/mixed; boundary=\"" << boundaries.mixed << "\"" << kCRLF;
    out << kCRLF;
    out.delimiterLine(boundaries.mixed);
    relatedBody(out, message, inlineAttachments, boundaries);
    out << kCRLF;
    for (const MailAttachment *attachment : regularAttachments) {
        const QString fileName = quotedParameterValue(attachment->fileName);
        out.delimiterLine(boundaries.mixed);
        out << "Content-Type: " << headerSafe(attachment->mimeType) << "; name=\"" << fileName << "\"" << kCRLF;
        out << "Content-Disposition: attachment; filename=\"" << fileName << "\"" << kCRLF;
        out.line("Content-Transfer-Encoding: base64");
        out << kCRLF;
        out.base64(attachment->data);
        out << kCRLF;
    }
    out.closingLine(boundaries.mixed);
    return out.take();
}

void MIMEBuilder::alternativeBody(Writer &out, const OutgoingMessage &message, const Boundaries &boundaries)
{
    constexpr QByteArrayView plainHeaders =
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    if (!message.bodyHTML || message.bodyHTML->isEmpty()) {
        out << plainHeaders << message.body;
        return;
    }
    const QString &boundary = boundaries.alternative;
    out << "Content-Type: multipart/alternative; boundary=\"" << boundary << "\"" << kCRLF;
    out << kCRLF;
    out.delimiterLine(boundary);
    out << plainHeaders << message.body << kCRLF;
    out.delimiterLine(boundary);
    out.line("Content-Type: text/html; charset=utf-8");
    out.line("Content-Transfer-Encoding: 8bit");
    out << kCRLF << *message.bodyHTML << kCRLF;
    out.closingLine(boundary);
}

void MIMEBuilder::relatedBody(Writer &out, const OutgoingMessage &message,
                              const QList<const MailAttachment *> &inlineAttachments, const Boundaries &boundaries)
{
    if (inlineAttachments.isEmpty()) {
        alternativeBody(out, message, boundaries);
        return;
    }
    const QString &boundary = boundaries.related;
    out << "Content-Type: multipart/related; boundary=\"" << boundary << "\"" << kCRLF;
    out << kCRLF;
    out.delimiterLine(boundary);
    alternativeBody(out, message, boundaries);
    out << kCRLF;
    for (const MailAttachment *attachment : inlineAttachments) {
        const QString fileName = quotedParameterValue(attachment->fileName);
        out.delimiterLine(boundary);
        out << "Content-Type: " << headerSafe(attachment->mimeType) << "; name=\"" << fileName << "\"" << kCRLF;
        out << "Content-Disposition: inline; filename=\"" << fileName << "\"" << kCRLF;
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
