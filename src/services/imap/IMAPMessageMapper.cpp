// What an IMAP server reports about a message, turned into the shared MailMessage: the
// list form from envelope data, the full form with bodies, preview and attachments.
#include "services/imap/IMAPMessageMapper.h"

#include "services/imap/IMAPMessageIdentifier.h"
#include "support/mime/Charset.h"
#include "support/mime/MailDate.h"
#include "support/mime/MailTextNormalizer.h"

#include <libetpan/mailimf.h>

#include <QMap>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace pelmar {

namespace {

QString normalized(const QString &text) { return MailTextNormalizer::normalize(text); }

bool hasFlag(const IMAPMessageInfo &info, QStringView name)
{
    for (const QString &flag : info.flags) {
        QStringView bare(flag);
        if (bare.startsWith(u'\\'))
            bare = bare.sliced(1);
        if (bare.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray quotedPrintable(const QByteArray &raw)
{
    QByteArray out;
    out.reserve(raw.size());
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c != '=') {
            out.append(c);
            continue;
        }
        if (i + 1 < raw.size() && raw[i + 1] == '\n') { // soft break, bare LF
            i += 1;
            continue;
        }
        if (i + 2 < raw.size() && raw[i + 1] == '\r' && raw[i + 2] == '\n') { // soft break
            i += 2;
            continue;
        }
        if (i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
            out.append(char(hex(raw[i + 1]) * 16 + hex(raw[i + 2])));
            i += 2;
            continue;
        }
        out.append(c); // a stray "=" stays as it is
    }
    return out;
}

QString decodeCharset(const QByteArray &data, const QString &charset)
{
    const QString name = charset.trimmed().toLower();
    if (name.isEmpty() || name == u"utf-8" || name == u"utf8" || name == u"us-ascii" || name == u"ascii") {
        if (auto utf8 = Charset::decodeUTF8(data))
            return *utf8;
        return Charset::decodeWindows1252(data);
    }
    if (std::optional<QString> decoded = Charset::decode(data, name))
        return *decoded;
    // A charset nobody knows: the bytes as UTF-8 when they are, else as Windows-1252.
    if (auto utf8 = Charset::decodeUTF8(data))
        return *utf8;
    return Charset::decodeWindows1252(data);
}

const QRegularExpression &tagExpression()
{
    static const QRegularExpression expression(QStringLiteral("<[^>]+>"));
    return expression;
}

bool isAttachmentPart(const IMAPBodyPart &part)
{
    const QString disposition = part.disposition.toLower();
    const QString type = part.contentType.toLower();
    if (disposition == u"attachment" || type.startsWith(u"text/calendar"))
        return true;
    const bool hasName = part.fileName && !part.fileName->isEmpty();
    if (hasName && !part.contentID)
        return !(disposition == u"inline" && type.startsWith(u"image/"));
    return false;
}

// Where the text's first `count` characters (grapheme clusters, as a reader counts them)
// end, when more follow; nothing when the text has no more than that. A cut there never
// splits a surrogate pair or takes an accent from its letter. Boundaries are looked for in
// a growing start of the text: one before the start's last unit is one in the whole text
// too, and a long body is not gone through for a preview.
std::optional<qsizetype> afterCharacters(const QString &text, int count)
{
    for (qsizetype window = std::min<qsizetype>(text.size(), qsizetype(count) * 4);;
         window = std::min<qsizetype>(text.size(), window * 2)) {
        const bool whole = window == text.size();
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), window);
        int seen = 0;
        qsizetype position = 0;
        while ((position = finder.toNextBoundary()) != -1) {
            if (position >= window && !whole)
                break;
            if (++seen == count)
                return position < text.size() ? std::optional(position) : std::nullopt;
        }
        if (whole)
            return std::nullopt;
    }
}

QString madeUpFileName(const IMAPBodyPart &part)
{
    const QString type = part.contentType.section(u';', 0, 0).trimmed();
    static const QMimeDatabase database;
    QString suffix = database.mimeTypeForName(type).preferredSuffix();
    if (suffix.isEmpty())
        suffix = QStringLiteral("dat");
    return QStringLiteral("part_") + QString(part.section).replace(u'.', u'_') + u'.' + suffix;
}

} // namespace

std::optional<Date> IMAPMessageMapper::parseDate(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    size_t index = 0;
    mailimf_date_time *parsed = nullptr;
    if (mailimf_date_time_parse(bytes.constData(), size_t(bytes.size()), &index, &parsed) != MAILIMF_NO_ERROR
        || !parsed)
        return std::nullopt;
    const std::optional<QDateTime> value = MailDate::dateTime(parsed->dt_year, parsed->dt_month, parsed->dt_day,
                                                              parsed->dt_hour, parsed->dt_min, parsed->dt_sec,
                                                              parsed->dt_zone);
    mailimf_date_time_free(parsed);
    if (!value)
        return std::nullopt;
    return Date::fromQDateTime(*value);
}

QString IMAPMessageMapper::senderEmail(const IMAPMessageInfo &info)
{
    if (!info.fromAddresses.isEmpty())
        return info.fromAddresses.first().email.toLower();
    return info.fromText;
}

QString IMAPMessageMapper::senderName(const IMAPMessageInfo &info)
{
    if (!info.fromAddresses.isEmpty()) {
        const IMAPAddress &first = info.fromAddresses.first();
        const QString name = first.name.trimmed();
        return name.isEmpty() ? first.email.toLower() : name;
    }
    return info.fromText;
}

QString IMAPMessageMapper::safeFileName(const QString &name)
{
    QString base = name.section(u'/', -1).section(u'\\', -1);
    QString cleaned;
    cleaned.reserve(base.size());
    for (const QChar c : base) {
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f && c.category() != QChar::Other_Format)
            cleaned.append(c);
    }
    cleaned = cleaned.trimmed();
    if (cleaned == u"." || cleaned == u"..")
        return {};
    return cleaned;
}

bool IMAPMessageMapper::isDeleted(const IMAPMessageInfo &info) { return hasFlag(info, u"deleted"); }

bool IMAPMessageMapper::isUnread(const IMAPMessageInfo &info) { return !hasFlag(info, u"seen"); }

bool IMAPMessageMapper::isStarred(const IMAPMessageInfo &info) { return hasFlag(info, u"flagged"); }

bool IMAPMessageMapper::isBodyPart(const IMAPBodyPart &part)
{
    const QString type = part.contentType.toLower();
    return (type.startsWith(u"text/plain") || type.startsWith(u"text/html"))
        && part.disposition.toLower() != u"attachment";
}

QByteArray IMAPMessageMapper::decodedData(const IMAPBodyPart &part, const QByteArray &raw)
{
    if (part.encoding == u"base64")
        return QByteArray::fromBase64(raw);
    if (part.encoding == u"quoted-printable")
        return quotedPrintable(raw);
    return raw;
}

MailMessage IMAPMessageMapper::listMessage(const IMAPMessageInfo &info, const QString &folder,
                                           const QString &accountID, Date now)
{
    MailMessage message;
    // Callers skip records without a UID: a sequence number changes whenever a message
    // before it goes, so as an identifier it would soon name another message.
    message.id = IMAPMessageIdentifier{folder, info.uid.value_or(0)}.text();
    message.threadID = message.id;
    message.accountID = accountID;
    message.senderEmail = senderEmail(info);
    message.sender = normalized(senderName(info));
    for (const QString &to : info.to)
        message.recipients.append(normalized(to));
    for (const QString &cc : info.cc)
        message.ccRecipients.append(normalized(cc));
    message.subject = normalized(info.subject ? *info.subject : QStringLiteral("(No subject)"));
    std::optional<Date> received = info.date ? parseDate(*info.date) : std::nullopt;
    if (!received && info.internalDate)
        received = Date::fromQDateTime(*info.internalDate);
    message.receivedAt = received.value_or(now);
    message.isUnread = isUnread(info);
    message.isStarred = isStarred(info);
    message.messageIDHeader = info.messageID;
    // The envelope says nothing of the body: the copy must not stand for an empty one, or
    // a page written to the cache would empty the bodies it holds.
    message.bodyDeferred = true;
    return message;
}

MailMessage IMAPMessageMapper::fullMessage(const IMAPMessageInfo &info, const QString &folder,
                                           const QString &accountID, Date now)
{
    MailMessage message = listMessage(info, folder, accountID, now);
    message.bodyDeferred = false;

    std::optional<QString> plain;
    std::optional<QString> html;
    for (const IMAPBodyPart &part : info.parts) {
        if (!isBodyPart(part) || !part.data)
            continue;
        const bool isPlain = part.contentType.toLower().startsWith(u"text/plain");
        std::optional<QString> &slot = isPlain ? plain : html;
        if (!slot)
            slot = decodeCharset(decodedData(part, *part.data), part.charset);
    }

    if (plain)
        message.body = *plain;
    else
        message.body = normalized(QString(html.value_or(QString())).replace(tagExpression(), QStringLiteral(" ")));
    message.bodyHTML = html;

    QString preview;
    if (plain)
        preview = plain->trimmed();
    else if (html)
        preview = QString(*html).remove(tagExpression()).trimmed();
    else
        preview = QStringLiteral("No preview available");
    if (const std::optional<qsizetype> cut = afterCharacters(preview, 180))
        preview = preview.first(*cut) + QStringLiteral("...");
    message.preview = normalized(preview);

    // Attachment parts and parts with a content id, once each, in section order.
    QMap<QString, const IMAPBodyPart *> chosen;
    for (const IMAPBodyPart &part : info.parts) {
        if (part.contentID || isAttachmentPart(part))
            chosen.insert(part.section, &part);
    }
    for (const IMAPBodyPart &part : info.parts) {
        if (!chosen.contains(part.section))
            continue;
        IncomingAttachment attachment;
        attachment.id = part.section;
        attachment.attachmentID = part.section;
        // A name the server sent is cut down to a safe base name; one that was only a path
        // or control characters gets a made-up name like a part without any.
        QString name;
        if (part.fileName) {
            name = safeFileName(normalized(*part.fileName));
            if (name.isEmpty() && !part.fileName->isEmpty())
                name = madeUpFileName(part);
        } else {
            name = madeUpFileName(part);
        }
        attachment.fileName = name;
        attachment.mimeType = part.contentType.section(u';', 0, 0);
        attachment.size = part.size ? *part.size : part.data ? part.data->size() : 0;
        if (part.data)
            attachment.embeddedData = decodedData(part, *part.data);
        attachment.contentID = part.contentID;
        message.attachments.append(std::move(attachment));
    }
    return message;
}

} // namespace pelmar
