// The JSON shapes in which the Microsoft 365 provider reads Graph's answers and writes
// its small request bodies: only the fields it uses, strictly typed, unknown keys ignored.
#include "services/graph/GraphWireTypes.h"

namespace pelmar::graphwire {

// Converts between JSON objects and plain records for errors, the profile, messages and their
// parts, list pages and move requests. Reading runs from the outside in: a page reads its
// messages, and each message reads its body, flag, recipients and attachments through their own
// fromJson, so a failure deep inside reaches the caller of the outermost read. Writing nests the
// same way through toJson. The records hold no shared state. Each key is spelled once for reading
// and once for writing, and the two must stay equal for a written record to read back.
ErrorBody ErrorBody::fromJson(const json::ObjectReader &reader)
{
    return ErrorBody{reader.optional<QString>(u"code"), reader.optional<QString>(u"message")};
}

QJsonObject ErrorBody::toJson() const
{
    return json::ObjectWriter()
        .setOptional(QStringLiteral("code"), code)
        .setOptional(QStringLiteral("message"), message)
        .object();
}

GraphErrorResponse GraphErrorResponse::fromJson(const json::ObjectReader &reader)
{
    // The "error" object must be there, although both of its fields may be absent: {"error": {}}
    // reads, while {"code": "x"} throws. MicrosoftGraphService::failureText relies on that throw
    // to fall back on the raw body.
    return GraphErrorResponse{reader.required<ErrorBody>(u"error")};
}

QJsonObject GraphErrorResponse::toJson() const
{
    return json::ObjectWriter().set(QStringLiteral("error"), error).object();
}

GraphProfile GraphProfile::fromJson(const json::ObjectReader &reader)
{
    // The values are matched to the fields by position. Both have the same type, so swapping them
    // would still compile, and profile() would then prefer the principal name to the mail address.
    return GraphProfile{reader.optional<QString>(u"mail"), reader.optional<QString>(u"userPrincipalName")};
}

QJsonObject GraphProfile::toJson() const
{
    return json::ObjectWriter()
        .setOptional(QStringLiteral("mail"), mail)
        .setOptional(QStringLiteral("userPrincipalName"), userPrincipalName)
        .object();
}

GraphItemBody GraphItemBody::fromJson(const json::ObjectReader &reader)
{
    return GraphItemBody{reader.optional<QString>(u"contentType"), reader.optional<QString>(u"content")};
}

QJsonObject GraphItemBody::toJson() const
{
    return json::ObjectWriter()
        .setOptional(QStringLiteral("contentType"), contentType)
        .setOptional(QStringLiteral("content"), content)
        .object();
}

GraphFlag GraphFlag::fromJson(const json::ObjectReader &reader)
{
    // The status stays text instead of becoming an enum, so a value this code does not know cannot
    // fail the message.
    return GraphFlag{reader.optional<QString>(u"flagStatus")};
}

QJsonObject GraphFlag::toJson() const
{
    return json::ObjectWriter().setOptional(QStringLiteral("flagStatus"), flagStatus).object();
}

GraphEmailAddress GraphEmailAddress::fromJson(const json::ObjectReader &reader)
{
    return GraphEmailAddress{reader.optional<QString>(u"name"), reader.optional<QString>(u"address")};
}

QJsonObject GraphEmailAddress::toJson() const
{
    return json::ObjectWriter()
        .setOptional(QStringLiteral("name"), name)
        .setOptional(QStringLiteral("address"), address)
        .object();
}

GraphRecipient GraphRecipient::fromJson(const json::ObjectReader &reader)
{
    // The wrapper is required but its contents are not: {"emailAddress": {}} reads as a recipient
    // without name or address, while {} fails.
    return GraphRecipient{reader.required<GraphEmailAddress>(u"emailAddress")};
}

QJsonObject GraphRecipient::toJson() const
{
    return json::ObjectWriter().set(QStringLiteral("emailAddress"), emailAddress).object();
}

GraphAttachment GraphAttachment::fromJson(const json::ObjectReader &reader)
{
    // Filled by field name, so the order of these lines need not follow the struct, where
    // neighbouring fields of equal type could be swapped unnoticed.
    GraphAttachment attachment;
    attachment.id = reader.required<QString>(u"id");
    attachment.name = reader.optional<QString>(u"name");
    attachment.contentType = reader.optional<QString>(u"contentType");
    // 64 bits wide, because a 32-bit count would end at 2,147,483,647 bytes.
    attachment.size = reader.optional<qint64>(u"size");
    attachment.isInline = reader.optional<bool>(u"isInline");
    attachment.contentId = reader.optional<QString>(u"contentId");
    // Kept as the encoded text; invalid base64 is not noticed here but only where the bytes are
    // decoded.
    attachment.contentBytes = reader.optional<QString>(u"contentBytes");
    return attachment;
}

QJsonObject GraphAttachment::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("id"), id)
        .setOptional(QStringLiteral("name"), name)
        .setOptional(QStringLiteral("contentType"), contentType)
        .setOptional(QStringLiteral("size"), size)
        .setOptional(QStringLiteral("isInline"), isInline)
        .setOptional(QStringLiteral("contentId"), contentId)
        .setOptional(QStringLiteral("contentBytes"), contentBytes)
        .object();
}

GraphMessage GraphMessage::fromJson(const json::ObjectReader &reader)
{
    GraphMessage message;
    // The only required key of a message: a draft without subject, sender or date still reads.
    message.id = reader.required<QString>(u"id");
    message.conversationId = reader.optional<QString>(u"conversationId");
    message.internetMessageId = reader.optional<QString>(u"internetMessageId");
    message.subject = reader.optional<QString>(u"subject");
    message.bodyPreview = reader.optional<QString>(u"bodyPreview");
    message.body = reader.optional<GraphItemBody>(u"body");
    // Not parsed here, so an unreadable date does not fail the page; decodeMessage puts its `now`
    // in place of one.
    message.receivedDateTime = reader.optional<QString>(u"receivedDateTime");
    message.isRead = reader.optional<bool>(u"isRead");
    message.flag = reader.optional<GraphFlag>(u"flag");
    message.categories = reader.optional<QList<QString>>(u"categories");
    message.from = reader.optional<GraphRecipient>(u"from");
    // An absent list and an empty one stay different: no key gives nullopt, [] gives a list of no
    // recipients.
    message.toRecipients = reader.optional<QList<GraphRecipient>>(u"toRecipients");
    message.ccRecipients = reader.optional<QList<GraphRecipient>>(u"ccRecipients");
    message.attachments = reader.optional<QList<GraphAttachment>>(u"attachments");
    return message;
}

QJsonObject GraphMessage::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("id"), id)
        .setOptional(QStringLiteral("conversationId"), conversationId)
        .setOptional(QStringLiteral("internetMessageId"), internetMessageId)
        .setOptional(QStringLiteral("subject"), subject)
        .setOptional(QStringLiteral("bodyPreview"), bodyPreview)
        .setOptional(QStringLiteral("body"), body)
        .setOptional(QStringLiteral("receivedDateTime"), receivedDateTime)
        .setOptional(QStringLiteral("isRead"), isRead)
        .setOptional(QStringLiteral("flag"), flag)
        .setOptional(QStringLiteral("categories"), categories)
        .setOptional(QStringLiteral("from"), from)
        .setOptional(QStringLiteral("toRecipients"), toRecipients)
        .setOptional(QStringLiteral("ccRecipients"), ccRecipients)
        .setOptional(QStringLiteral("attachments"), attachments)
        .object();
}

GraphMessagePage GraphMessagePage::fromJson(const json::ObjectReader &reader)
{
    // {"value": []} is a valid empty page, but an answer without "value" throws instead of passing
    // for an empty mailbox. No link means that no further page follows.
    return GraphMessagePage{reader.required<QList<GraphMessage>>(u"value"),
                            reader.optional<QString>(u"@odata.nextLink")};
}

QJsonObject GraphMessagePage::toJson() const
{
    // "@odata.nextLink" is one flat key; the dot does not stand for nesting.
    return json::ObjectWriter()
        .set(QStringLiteral("value"), value)
        .setOptional(QStringLiteral("@odata.nextLink"), nextLink)
        .object();
}

GraphMoveRequest GraphMoveRequest::fromJson(const json::ObjectReader &reader)
{
    return GraphMoveRequest{reader.required<QString>(u"destinationId")};
}

QJsonObject GraphMoveRequest::toJson() const
{
    return json::ObjectWriter().set(QStringLiteral("destinationId"), destinationId).object();
}

} // namespace pelmar::graphwire
