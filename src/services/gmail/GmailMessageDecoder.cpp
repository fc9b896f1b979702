// Gmail message resources to MailMessage: header lookup, sender split, bodies by exact
// media type read as UTF-8, attachments and inline parts with generated names.
#include "services/gmail/GmailMessageDecoder.h"

#include "support/mime/MailTextNormalizer.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace pelmar::GmailMessageDecoder {

namespace {

using gmailwire::Payload;

// Whether `name`, lower-cased, is `key` (an ASCII lower-case header name). Header names
// are ASCII in practice: compared as such up to the first difference; anything past ASCII
// takes the full Unicode lower-casing. Up to there every character lower-cases to one, so
// a difference found before it is a difference of the lower-cased name too.
bool lowerCaseEquals(const QString &name, QLatin1String key)
{
    const qsizetype length = name.size();
    const QChar *chars = name.constData();
    for (qsizetype i = 0; i < length; ++i) {
        char16_t c = chars[i].unicode();
        if (c >= 0x80)
            return name.toLower() == key;
        if (i >= key.size())
            return false;
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + (u'a' - u'A'));
        if (c != char16_t(key[i].unicode()))
            return false;
    }
    return length == key.size();
}

// The header table of a part, looked up by lower-cased name: the first occurrence of a
// name wins and values stay as received. A part has few headers and a lookup asks for
// one name, so a scan beats building a map.
std::optional<QString> lookup(const Payload &part, QLatin1String name)
{
    for (const gmailwire::Header &header : part.headers) {
        if (lowerCaseEquals(header.name, name))
            return header.value;
    }
    return std::nullopt;
}

// The display name is what is left once the bracketed address (and the blanks before
// it) is cut out; "." stops at line breaks, so the cut runs to the last ">" of a line.
// ICU's engine, not PCRE's: its "\s" is every Unicode white space (a no-break space
// from "&#160;" included) and its "." also stops at vertical tab and form feed.
QString senderName(const QString &from)
{
    const qsizetype open = from.indexOf(QLatin1Char('<'));
    if (open < 0)
        return from;
    // The usual "Name <address>", with one "<" and one ">" after it, in printable ASCII or
    // the alphabets up to U+167F (no white space there but the blank, no character that
    // ends a line): the one match runs from the blanks before "<" through ">", which is
    // what the engine would cut.
    const auto plainCharacter = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x20 && u < 0x7F) || (u >= 0xA1 && u < 0x1680);
    };
    const qsizetype close = from.indexOf(QLatin1Char('>'), open);
    if (close > open && from.indexOf(QLatin1Char('<'), open + 1) < 0 && from.indexOf(QLatin1Char('>'), close + 1) < 0
        && std::all_of(from.cbegin(), from.cend(), plainCharacter)) {
        qsizetype cutFrom = open;
        while (cutFrom > 0 && from.at(cutFrom - 1) == QLatin1Char(' '))
            --cutFrom;
        QString name;
        name.reserve(cutFrom + from.size() - close - 1);
        name.append(QStringView(from).first(cutFrom)).append(QStringView(from).sliced(close + 1));
        return name;
    }
    static const std::unique_ptr<icu::RegexPattern> addressPart = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> pattern(
            icu::RegexPattern::compile(icu::UnicodeString(u"\\s*<.*>"), 0, status));
        if (U_FAILURE(status))
            pattern.reset();
        return pattern;
    }();
    if (!addressPart)
        return from;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text(false, reinterpret_cast<const UChar *>(from.utf16()), int32_t(from.size()));
    const std::unique_ptr<icu::RegexMatcher> matcher(addressPart->matcher(text, status));
    if (U_FAILURE(status))
        return from;
    const icu::UnicodeString name = matcher->replaceAll(icu::UnicodeString(), status);
    if (U_FAILURE(status))
        return from;
    return QString(reinterpret_cast<const QChar *>(name.getBuffer()), name.length());
}

QString senderAddress(const QString &from)
{
    const qsizetype open = from.lastIndexOf(QLatin1Char('<'));
    const qsizetype close = from.lastIndexOf(QLatin1Char('>'));
    if (open >= 0 && close >= 0 && open < close)
        return from.mid(open + 1, close - open - 1);
    return from;
}

Date receivedAt(const std::optional<QString> &internalDate, Date decodingTime)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    if (!internalDate)
        return Date::fromUnixSeconds(0);
    const QString &text = *internalDate;
    // Gmail writes whole milliseconds: up to 15 digits are exact in a double, so they need
    // neither the pattern nor the locale-aware conversion.
    if (!text.isEmpty() && text.size() <= 15) {
        qint64 whole = 0;
        bool digitsOnly = true;
        for (const QChar c : text) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                digitsOnly = false;
                break;
            }
            whole = whole * 10 + (c.unicode() - u'0');
        }
        if (digitsOnly)
            return Date::fromUnixSeconds(double(whole) / 1000.0);
    }
    if (!decimal.match(text).hasMatch())
        return decodingTime;
    bool ok = false;
    const double milliseconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(milliseconds))
        return decodingTime;
    return Date::fromUnixSeconds(milliseconds / 1000.0);
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isContentIdTrimmed(QChar c)
{
    return c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char(' ') || c == QLatin1Char('\t')
        || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

QString trimContentId(const QString &value)
{
    qsizetype start = 0;
    qsizetype end = value.size();
    while (start < end && isContentIdTrimmed(value.at(start)))
        ++start;
    while (end > start && isContentIdTrimmed(value.at(end - 1)))
        --end;
    return value.mid(start, end - start);
}

void collectAttachments(const Payload &part, const QString &path, QList<IncomingAttachment> &into)
{
    std::optional<QString> contentID = lookup(part, QLatin1String("content-id"));
    if (contentID)
        contentID = trimContentId(*contentID);
    std::optional<QString> contentLocation = lookup(part, QLatin1String("content-location"));
    if (contentLocation)
        contentLocation = contentLocation->trimmed();
    const QString name = part.filename.value_or(QString()).trimmed();

    const bool candidate = !name.isEmpty() || (contentID && !contentID->isEmpty())
        || (contentLocation && !contentLocation->isEmpty());
    if (candidate && part.body) {
        const gmailwire::Body &body = *part.body;
        std::optional<QByteArray> bytes;
        if (body.data)
            bytes = decodeBase64Url(*body.data);
        // An empty id names nothing Gmail could fetch: the part is treated as one without an id.
        std::optional<QString> attachmentId = body.attachmentId;
        if (attachmentId && attachmentId->isEmpty())
            attachmentId.reset();
        if (attachmentId || bytes) {
            const QString rawName = name.isEmpty() ? inlineFileName(part.mimeType, path) : name;
            IncomingAttachment attachment;
            attachment.id = attachmentId ? *attachmentId : path + QLatin1Char('-') + rawName;
            attachment.attachmentID = attachmentId;
            attachment.fileName = MailTextNormalizer::normalize(rawName);
            attachment.mimeType = part.mimeType.value_or(QStringLiteral("application/octet-stream"));
            attachment.size = body.size ? *body.size : (bytes ? bytes->size() : 0);
            attachment.embeddedData = bytes;
            attachment.contentID = contentID;
            attachment.contentLocation = contentLocation;
            into.append(std::move(attachment));
        }
    }

    for (qsizetype i = 0; i < part.parts.size(); ++i)
        collectAttachments(part.parts.at(i), path + QLatin1Char('.') + QString::number(i), into);
}

} // namespace

namespace {

constexpr std::array<qint8, 128> base64Values = [] {
    std::array<qint8, 128> table{};
    table.fill(-1);
    for (int i = 0; i < 26; ++i) {
        table[size_t('A' + i)] = qint8(i);
        table[size_t('a' + i)] = qint8(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        table[size_t('0' + i)] = qint8(52 + i);
    table[size_t('+')] = table[size_t('-')] = 62;
    table[size_t('/')] = table[size_t('_')] = 63;
    return table;
}();

// One table per place in a group of four, holding the character's six bits already shifted
// into place; a character outside the alphabet sets the top byte, so one OR of four
// lookups both assembles the group and tells whether all four belong to the alphabet.
struct GroupTables
{
    std::array<quint32, 128> place[4];
};
constexpr quint32 notInAlphabet = 0xFF000000u;
constexpr GroupTables groupTables = [] {
    GroupTables tables{};
    for (int place = 0; place < 4; ++place) {
        for (size_t c = 0; c < 128; ++c) {
            const int value = base64Values[c];
            tables.place[place][c] = value < 0 ? notInAlphabet : quint32(value) << (18 - 6 * place);
        }
    }
    return tables;
}();

} // namespace

std::optional<QByteArray> decodeBase64Url(const QString &data)
{
    // Read exactly as the strict reading of the text padded with "=" to a multiple of four:
    // every character before the first "=" must be in the alphabet, and that "=" may only
    // start the last two characters of the padded text. Gmail writes the URL-safe alphabet;
    // the standard one is read as well, also mixed with it.
    const qsizetype size = data.size();
    const qsizetype padding = (4 - size % 4) % 4;
    if (padding == 3)
        return std::nullopt; // three "=" never end a text
    const auto *chars = reinterpret_cast<const char16_t *>(data.utf16());
    const auto value = [&](qsizetype i) { return chars[i] < 128 ? int(base64Values[chars[i]]) : -1; };

    // Bodies are long runs of the alphabet: whole groups are decoded until one holds a
    // character outside it, which the careful reading below then judges.
    QByteArray bytes(size * 3 / 4, Qt::Uninitialized);
    char *out = bytes.data();
    qsizetype i = 0;
    for (; i + 4 <= size; i += 4) {
        const char16_t c0 = chars[i], c1 = chars[i + 1], c2 = chars[i + 2], c3 = chars[i + 3];
        if ((c0 | c1 | c2 | c3) >= 128)
            break;
        const quint32 group = groupTables.place[0][c0] | groupTables.place[1][c1] | groupTables.place[2][c2]
            | groupTables.place[3][c3];
        if (group & notInAlphabet)
            break;
        out[0] = char(group >> 16);
        out[1] = char(group >> 8);
        out[2] = char(group);
        out += 3;
    }

    // The first character outside the alphabet ends the data.
    qsizetype dataEnd = i;
    while (dataEnd < size && value(dataEnd) >= 0)
        ++dataEnd;
    if (dataEnd < size) {
        if (chars[dataEnd] != u'=')
            return std::nullopt;
        const qsizetype paddedSize = size + padding;
        const bool last = dataEnd == paddedSize - 1;
        const bool lastTwo = dataEnd == paddedSize - 2 && (padding > 0 || chars[size - 1] == u'=');
        if (!last && !lastTwo)
            return std::nullopt;
    }

    for (; i + 4 <= dataEnd; i += 4) {
        const quint32 group = quint32(value(i)) << 18 | quint32(value(i + 1)) << 12 | quint32(value(i + 2)) << 6
            | quint32(value(i + 3));
        *out++ = char(group >> 16);
        *out++ = char(group >> 8);
        *out++ = char(group);
    }
    const qsizetype rest = dataEnd - i;
    if (rest >= 2) {
        quint32 group = quint32(value(i)) << 18 | quint32(value(i + 1)) << 12;
        if (rest == 3)
            group |= quint32(value(i + 2)) << 6;
        *out++ = char(group >> 16);
        if (rest == 3)
            *out++ = char(group >> 8);
    }
    bytes.truncate(out - bytes.constData());
    return bytes;
}

std::optional<QString> decodedBody(const Payload &part, const QString &mimeType)
{
    if (part.mimeType && *part.mimeType == mimeType && part.body && part.body->data) {
        if (const std::optional<QByteArray> bytes = decodeBase64Url(*part.body->data))
            return strictUtf8(*bytes); // bodies are UTF-8 whatever charset the part declares
    }
    for (const Payload &child : part.parts) {
        if (std::optional<QString> text = decodedBody(child, mimeType))
            return text;
    }
    return std::nullopt;
}

QList<IncomingAttachment> decodedAttachments(const Payload &part, const QString &path)
{
    QList<IncomingAttachment> attachments;
    collectAttachments(part, path, attachments);
    return attachments;
}

QString inlineFileName(const std::optional<QString> &mimeType, const QString &path)
{
    const QString type = mimeType.value_or(QString()).toLower();
    QString extension = QStringLiteral("png");
    if (type == QLatin1String("image/jpeg"))
        extension = QStringLiteral("jpg");
    else if (type == QLatin1String("image/gif"))
        extension = QStringLiteral("gif");
    else if (type == QLatin1String("image/webp"))
        extension = QStringLiteral("webp");
    else if (type == QLatin1String("image/svg+xml"))
        extension = QStringLiteral("svg");
    QString flatPath = path;
    flatPath.replace(QLatin1Char('.'), QLatin1Char('-'));
    return QStringLiteral("Inline image ") + flatPath + QLatin1Char('.') + extension;
}

MailMessage decodeMessage(const gmailwire::MessageResponse &response, const QString &accountID, Date decodingTime)
{
    const Payload &top = response.payload;
    const QString from = MailTextNormalizer::normalize(
        lookup(top, QLatin1String("from")).value_or(QStringLiteral("Unknown sender")));

    MailMessage message;
    message.id = response.id;
    message.threadID = response.threadId;
    message.accountID = accountID;
    message.sender = senderName(from);
    message.senderEmail = senderAddress(from);
    // The whole To and Cc headers stay one entry each: addresses are not split here.
    message.recipients = {MailTextNormalizer::normalize(lookup(top, QLatin1String("to")).value_or(QString()))};
    const QString cc = MailTextNormalizer::normalize(lookup(top, QLatin1String("cc")).value_or(QString()));
    if (!cc.isEmpty())
        message.ccRecipients = {cc};
    const std::optional<QString> subject = lookup(top, QLatin1String("subject"));
    message.subject = subject ? MailTextNormalizer::normalize(*subject) : QStringLiteral("(No subject)");
    message.preview = MailTextNormalizer::normalize(response.snippet.value_or(QString()));
    const std::optional<QString> plain = decodedBody(response.payload, QStringLiteral("text/plain"));
    message.body = MailTextNormalizer::normalize(plain ? *plain : response.snippet.value_or(QString()));
    message.bodyHTML = decodedBody(response.payload, QStringLiteral("text/html"));
    message.receivedAt = receivedAt(response.internalDate, decodingTime);
    const QList<QString> labelIDs = response.labelIds.value_or(QList<QString>());
    message.isUnread = labelIDs.contains(QStringLiteral("UNREAD"));
    message.isStarred = labelIDs.contains(QStringLiteral("STARRED"));
    message.labelIDs = labelIDs;
    message.messageIDHeader = lookup(top, QLatin1String("message-id"));
    message.attachments = decodedAttachments(response.payload, QStringLiteral("root"));
    return message;
}

} // namespace pelmar::GmailMessageDecoder
