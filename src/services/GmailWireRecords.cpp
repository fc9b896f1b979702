// Reading and writing of the Gmail wire records: field names are Gmail's JSON keys,
// exactly, and only the fields the client uses are read.
#include "services/GmailWireRecords.h"

namespace pelmar::gmailwire {

namespace {

// Converts Gmail's JSON objects to typed records and back, one fromJson and toJson pair for each
// record. Reading sorts the fields into required ones, optional ones that stay distinguishable
// when absent, and lists that this helper turns from absent into empty. Nested records and lists
// of records go through the same reader and writer calls as plain fields, so a thread is read down
// through its messages to their parts. Both directions spell the keys separately, so a renamed key
// has to change in both.
template <class T>
QList<T> optionalList(const json::ObjectReader &reader, QStringView key)
{
    return reader.optional<QList<T>>(key).value_or(QList<T>());
}

} // namespace

ProfileResponse ProfileResponse::fromJson(const json::ObjectReader &reader)
{
    return {reader.required<QString>(u"emailAddress")};
}

QJsonObject ProfileResponse::toJson() const
{
    return json::ObjectWriter().set(QStringLiteral("emailAddress"), emailAddress).object();
}

LabelResponse LabelResponse::fromJson(const json::ObjectReader &reader)
{
    // The values are matched to the record's fields by position, not by name. The id and the name
    // are both strings, so swapping them would still compile and give wrong labels; the same care
    // applies to the other records returned in braces.
    return {reader.required<QString>(u"id"), reader.required<QString>(u"name"), reader.optional<QString>(u"type"),
            reader.optional<qint64>(u"messagesTotal"), reader.optional<qint64>(u"messagesUnread")};
}

QJsonObject LabelResponse::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("name"), name)
        .setOptional(QStringLiteral("type"), type)
        .setOptional(QStringLiteral("messagesTotal"), messagesTotal)
        .setOptional(QStringLiteral("messagesUnread"), messagesUnread)
        .object();
}

LabelListResponse LabelListResponse::fromJson(const json::ObjectReader &reader)
{
    // The list is required here, unlike the one in MessageListResponse: a reply without "labels"
    // is not taken for an account that has none.
    return {reader.required<QList<LabelResponse>>(u"labels")};
}

QJsonObject LabelListResponse::toJson() const
{
    return json::ObjectWriter().set(QStringLiteral("labels"), labels).object();
}

MessageReference MessageReference::fromJson(const json::ObjectReader &reader)
{
    return {reader.required<QString>(u"id")};
}

QJsonObject MessageReference::toJson() const
{
    return json::ObjectWriter().set(QStringLiteral("id"), id).object();
}

MessageListResponse MessageListResponse::fromJson(const json::ObjectReader &reader)
{
    // A page without "messages" is a valid, empty result, as for a search that matches nothing. An
    // absent page token stays absent, so it can be told from an empty string.
    return {optionalList<MessageReference>(reader, u"messages"), reader.optional<QString>(u"nextPageToken")};
}

QJsonObject MessageListResponse::toJson() const
{
    json::ObjectWriter writer;
    // An empty list is left out, mirroring how it is read. An object with "messages" set to []
    // therefore comes back out without the key, while reading either form gives the same record.
    if (!messages.isEmpty())
        writer.set(QStringLiteral("messages"), messages);
    return writer.setOptional(QStringLiteral("nextPageToken"), nextPageToken).object();
}

Header Header::fromJson(const json::ObjectReader &reader)
{
    return {reader.required<QString>(u"name"), reader.required<QString>(u"value")};
}

QJsonObject Header::toJson() const
{
    return json::ObjectWriter().set(QStringLiteral("name"), name).set(QStringLiteral("value"), value).object();
}

Body Body::fromJson(const json::ObjectReader &reader)
{
    // All three fields are optional, so a body may carry its data inline, or only an attachment id
    // and a size. The data stays the text that was received; nothing is decoded at this level.
    return {reader.optional<QString>(u"attachmentId"), reader.optional<qint64>(u"size"),
            reader.optional<QString>(u"data")};
}

QJsonObject Body::toJson() const
{
    return json::ObjectWriter()
        .setOptional(QStringLiteral("attachmentId"), attachmentId)
        .setOptional(QStringLiteral("size"), size)
        .setOptional(QStringLiteral("data"), data)
        .object();
}

Payload Payload::fromJson(const json::ObjectReader &reader)
{
    Payload payload;
    payload.filename = reader.optional<QString>(u"filename");
    payload.mimeType = reader.optional<QString>(u"mimeType");
    payload.headers = optionalList<Header>(reader, u"headers");
    payload.body = reader.optional<Body>(u"body");
    // The record contains itself: each part is read as a full payload with its own headers, body
    // and parts. A multipart message with a text and an HTML version gives one payload whose list
    // holds two, each with an empty list of its own, which is where the nesting ends.
    payload.parts = optionalList<Payload>(reader, u"parts");
    return payload;
}

QJsonObject Payload::toJson() const
{
    json::ObjectWriter writer;
    writer.setOptional(QStringLiteral("filename"), filename).setOptional(QStringLiteral("mimeType"), mimeType);
    if (!headers.isEmpty())
        writer.set(QStringLiteral("headers"), headers);
    writer.setOptional(QStringLiteral("body"), body);
    // A leaf is written without a "parts" key, so writing a tree stops where reading it did.
    if (!parts.isEmpty())
        writer.set(QStringLiteral("parts"), parts);
    return writer.object();
}

MessageResponse MessageResponse::fromJson(const json::ObjectReader &reader)
{
    MessageResponse message;
    message.id = reader.required<QString>(u"id");
    message.threadId = reader.required<QString>(u"threadId");
    // Kept optional and not passed through optionalList, so a message that came without "labelIds"
    // remains different from one whose list is empty.
    message.labelIds = reader.optional<QList<QString>>(u"labelIds");
    message.snippet = reader.optional<QString>(u"snippet");
    // Taken as a string, not a number: Gmail's JSON puts 64-bit integers such as this one in
    // quotes. Turning it into a date is left to the code that uses the record.
    message.internalDate = reader.optional<QString>(u"internalDate");
    message.payload = reader.required<Payload>(u"payload");
    return message;
}

QJsonObject MessageResponse::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("threadId"), threadId)
        .setOptional(QStringLiteral("labelIds"), labelIds)
        .setOptional(QStringLiteral("snippet"), snippet)
        .setOptional(QStringLiteral("internalDate"), internalDate)
        .set(QStringLiteral("payload"), payload)
        .object();
}

ThreadResponse ThreadResponse::fromJson(const json::ObjectReader &reader)
{
    return {reader.required<QList<MessageResponse>>(u"messages")};
}

QJsonObject ThreadResponse::toJson() const
{
    return json::ObjectWriter().set(QStringLiteral("messages"), messages).object();
}

AttachmentResponse AttachmentResponse::fromJson(const json::ObjectReader &reader)
{
    // The data is required here, whereas in Body it may be missing, since this reply exists only
    // to deliver it.
    return {reader.required<QString>(u"data"), reader.optional<qint64>(u"size")};
}

QJsonObject AttachmentResponse::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("data"), data)
        .setOptional(QStringLiteral("size"), size)
        .object();
}

GmailErrorResponse::ErrorBody GmailErrorResponse::ErrorBody::fromJson(const json::ObjectReader &reader)
{
    // The message may be missing, so an error object without one can still be read and the caller
    // has to cope with having no text. The enclosing "error" object, in contrast, is required.
    return {reader.optional<QString>(u"message")};
}

QJsonObject GmailErrorResponse::ErrorBody::toJson() const
{
    return json::ObjectWriter().setOptional(QStringLiteral("message"), message).object();
}

GmailErrorResponse GmailErrorResponse::fromJson(const json::ObjectReader &reader)
{
    return {reader.required<ErrorBody>(u"error")};
}

QJsonObject GmailErrorResponse::toJson() const
{
    return json::ObjectWriter().set(QStringLiteral("error"), error).object();
}

ModifyLabelsPayload ModifyLabelsPayload::fromJson(const json::ObjectReader &reader)
{
    return {reader.required<QList<QString>>(u"addLabelIds"), reader.required<QList<QString>>(u"removeLabelIds")};
}

QJsonObject ModifyLabelsPayload::toJson() const
{
    // Both lists are written even when empty. Taking a message out of the inbox, for example,
    // gives "addLabelIds" as [] and "removeLabelIds" as ["INBOX"], which fromJson accepts because
    // both keys are present.
    return json::ObjectWriter()
        .set(QStringLiteral("addLabelIds"), addLabelIds)
        .set(QStringLiteral("removeLabelIds"), removeLabelIds)
        .object();
}

LabelMutationPayload LabelMutationPayload::fromJson(const json::ObjectReader &reader)
{
    return {reader.required<QString>(u"name"), reader.required<QString>(u"labelListVisibility"),
            reader.required<QString>(u"messageListVisibility")};
}

QJsonObject LabelMutationPayload::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("name"), name)
        .set(QStringLiteral("labelListVisibility"), labelListVisibility)
        .set(QStringLiteral("messageListVisibility"), messageListVisibility)
        .object();
}

SendPayload SendPayload::fromJson(const json::ObjectReader &reader)
{
    return {reader.required<QString>(u"raw"), reader.optional<QString>(u"threadId")};
}

QJsonObject SendPayload::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("raw"), raw)
        .setOptional(QStringLiteral("threadId"), threadId)
        .object();
}

} // namespace pelmar::gmailwire
