// A received message as every provider delivers it and as the cache stores it, with the
// key that decides when its inline images must be loaded again.
#include "models/MailMessage.h"

namespace pelmar {

// Attachments enter the key in list order, so reordering them changes it as much as adding one
// does. With no attachments the JSON is [], and message m1 of account a gets the key a|m1|W10=.
QString MailMessage::inlineImageLoadKey() const
{
    // File names and bytes are left out: renaming or filling in the bytes of an
    // attachment does not change which inline images the body can show.
    QJsonArray parts;
    for (const IncomingAttachment &attachment : attachments) {
        // Each attachment gets its own nested array with fixed positions, so neighbouring fields
        // cannot run together: "a","bc" and "ab","c" stay different. An absent optional field
        // gives the same key as an empty one.
        parts.append(QJsonArray{
            attachment.id,
            attachment.attachmentID.value_or(QString()),
            attachment.contentID.value_or(QString()),
            attachment.contentLocation.value_or(QString()),
            attachment.mimeType,
            QString::number(attachment.size),
        });
    }
    // Base64 output is plain ASCII, so fromLatin1 loses nothing even when an ID holds other
    // characters. It also contains no '|', so the last '|' in the key is the one before this part.
    const QByteArray encoded = QJsonDocument(parts).toJson(QJsonDocument::Compact);
    return accountID + QLatin1Char('|') + id + QLatin1Char('|') + QString::fromLatin1(encoded.toBase64());
}

// bodyDeferred is not read, so a message built here has it false whatever it was when written. A
// caller that loads messages without their bodies has to set the flag itself. An empty body still
// needs its key, while only bodyHTML and messageIDHeader may be missing.
MailMessage MailMessage::fromJson(const json::ObjectReader &reader)
{
    MailMessage message;
    message.id = reader.required<QString>(u"id");
    message.threadID = reader.required<QString>(u"threadID");
    message.accountID = reader.required<QString>(u"accountID");
    message.sender = reader.required<QString>(u"sender");
    message.senderEmail = reader.required<QString>(u"senderEmail");
    message.recipients = reader.required<QList<QString>>(u"recipients");
    message.ccRecipients = reader.required<QList<QString>>(u"ccRecipients");
    message.subject = reader.required<QString>(u"subject");
    message.preview = reader.required<QString>(u"preview");
    message.body = reader.required<QString>(u"body");
    message.bodyHTML = reader.optional<QString>(u"bodyHTML");
    message.receivedAt = reader.required<Date>(u"receivedAt");
    message.isUnread = reader.required<bool>(u"isUnread");
    message.isStarred = reader.required<bool>(u"isStarred");
    message.labelIDs = reader.required<QList<QString>>(u"labelIDs");
    message.messageIDHeader = reader.optional<QString>(u"messageIDHeader");
    message.attachments = reader.required<QList<IncomingAttachment>>(u"attachments");
    return message;
}

// The body is written as it stands, without a look at bodyDeferred, so the caller must check that
// flag before storing the result over a complete message.
QJsonObject MailMessage::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("threadID"), threadID)
        .set(QStringLiteral("accountID"), accountID)
        .set(QStringLiteral("sender"), sender)
        .set(QStringLiteral("senderEmail"), senderEmail)
        .set(QStringLiteral("recipients"), recipients)
        .set(QStringLiteral("ccRecipients"), ccRecipients)
        .set(QStringLiteral("subject"), subject)
        .set(QStringLiteral("preview"), preview)
        .set(QStringLiteral("body"), body)
        .setOptional(QStringLiteral("bodyHTML"), bodyHTML)
        .set(QStringLiteral("receivedAt"), receivedAt)
        .set(QStringLiteral("isUnread"), isUnread)
        .set(QStringLiteral("isStarred"), isStarred)
        .set(QStringLiteral("labelIDs"), labelIDs)
        .setOptional(QStringLiteral("messageIDHeader"), messageIDHeader)
        .set(QStringLiteral("attachments"), attachments)
        .object();
}

// bodyDeferred counts in operator== but is left out here. Equal messages still hash alike, and two
// that differ only in the flag share a hash and are separated by the comparison.
size_t qHash(const MailMessage &m, size_t seed) noexcept
{
    seed = qHashMulti(seed, m.id, m.threadID, m.accountID, m.sender, m.senderEmail, m.recipients, m.ccRecipients,
                      m.subject, m.preview, m.body);
    // Each call takes the previous result as its seed, so the earlier fields keep their influence.
    // Hashing has_value() beside the text lets absent HTML and empty HTML give different input.
    seed = qHashMulti(seed, m.bodyHTML.has_value(), m.bodyHTML.value_or(QString()), m.receivedAt, m.isUnread,
                      m.isStarred, m.labelIDs);
    return qHashMulti(seed, m.messageIDHeader.has_value(), m.messageIDHeader.value_or(QString()), m.attachments);
}

} // namespace pelmar
