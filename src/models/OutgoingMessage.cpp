// A message on its way out, as the composer builds it and the queue and providers send
// it; the sending account travels beside it.
#include "models/OutgoingMessage.h"

namespace pelmar {

OutgoingMessage OutgoingMessage::fromJson(const json::ObjectReader &reader)
{
    OutgoingMessage message;
    message.senderIdentity = reader.optional<QString>(u"senderIdentity");
    message.deliveryID = reader.optional<QString>(u"deliveryID");
    message.to = reader.required<QString>(u"to");
    // Unlike a draft's, Cc and Bcc are required here; "no recipients" is the empty text.
    message.cc = reader.required<QString>(u"cc");
    message.bcc = reader.required<QString>(u"bcc");
    message.subject = reader.required<QString>(u"subject");
    message.body = reader.required<QString>(u"body");
    message.bodyHTML = reader.optional<QString>(u"bodyHTML");
    message.threadID = reader.optional<QString>(u"threadID");
    message.inReplyTo = reader.optional<QString>(u"inReplyTo");
    message.attachments = reader.required<QList<MailAttachment>>(u"attachments");
    message.originalMessageID = reader.optional<QString>(u"originalMessageID");
    message.originalAccountID = reader.optional<QString>(u"originalAccountID");
    message.forwardsOriginal = reader.optional<bool>(u"forwardsOriginal").value_or(false);
    return message;
}

QJsonObject OutgoingMessage::toJson() const
{
    return json::ObjectWriter()
        .setOptional(QStringLiteral("senderIdentity"), senderIdentity)
        .setOptional(QStringLiteral("deliveryID"), deliveryID)
        .set(QStringLiteral("to"), to)
        .set(QStringLiteral("cc"), cc)
        .set(QStringLiteral("bcc"), bcc)
        .set(QStringLiteral("subject"), subject)
        .set(QStringLiteral("body"), body)
        .setOptional(QStringLiteral("bodyHTML"), bodyHTML)
        .setOptional(QStringLiteral("threadID"), threadID)
        .setOptional(QStringLiteral("inReplyTo"), inReplyTo)
        .set(QStringLiteral("attachments"), attachments)
        .setOptional(QStringLiteral("originalMessageID"), originalMessageID)
        .setOptional(QStringLiteral("originalAccountID"), originalAccountID)
        .setOptional(QStringLiteral("forwardsOriginal"), forwardsOriginal ? std::optional<bool>(true) : std::nullopt)
        .object();
}

} // namespace pelmar
