// Reading and writing of the Gmail wire records: field names are Gmail's JSON keys,
// exactly, and only the fields the client uses are read.
#include "services/gmail/GmailWireRecords.h"

namespace pelmar::gmailwire {

using namespace Qt::StringLiterals;

namespace {

// Only an absent key becomes an empty list; a value of the wrong type still fails the answer. It
// serves the lists Gmail may leave out: the messages of a listing, and the headers and parts of a
// payload.
template <class T>
QList<T> optionalList(const json::ObjectReader &reader, QLatin1StringView key)
{
    return reader.optional<QList<T>>(key).value_or(QList<T>());
}

} // namespace

ProfileResponse ProfileResponse::fromJson(const json::ObjectReader &reader)
{
    return {reader.required<QString>("emailAddress"_L1)};
}

QJsonObject ProfileResponse::toJson() const
{
    return json::ObjectWriter().set(QStringLiteral("emailAddress"), emailAddress).object();
}

LabelResponse LabelResponse::fromJson(const json::ObjectReader &reader)
{
    // The braces fill the fields by position, so this order must match the declaration in the
    // header. The two counts share a type, and swapping them would compile.
    return {reader.required<QString>("id"_L1), reader.required<QString>("name"_L1), reader.optional<QString>("type"_L1),
            reader.optional<qint64>("messagesTotal"_L1), reader.optional<qint64>("messagesUnread"_L1)};
}

QJsonObject LabelResponse::toJson() const
{
    // A count of 0 is written while an absent one is left out, so the difference between "none"
    // and "not told" survives writing and reading back.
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
    // The list itself is required: an answer without "labels" fails instead of passing for an
    // account that has none. A single label without an id or name fails the whole list.
    return {reader.required<QList<LabelResponse>>("labels"_L1)};
}

QJsonObject LabelListResponse::toJson() const
{
    return json::ObjectWriter().set(QStringLiteral("labels"), labels).object();
}

MessageReference MessageReference::fromJson(const json::ObjectReader &reader)
{
    // The id is enough, since messagePage fetches the message itself by it.
    return {reader.required<QString>("id"_L1)};
}

QJsonObject MessageReference::toJson() const
{
    return json::ObjectWriter().set(QStringLiteral("id"), id).object();
}

MessageListResponse MessageListResponse::fromJson(const json::ObjectReader &reader)
{
    // Gmail leaves "messages" out when nothing matches, so a search without hits reads as an empty
    // list and not as an error. An absent nextPageToken marks the last page.
    return {optionalList<MessageReference>(reader, "messages"_L1), reader.optional<QString>("nextPageToken"_L1)};
}

QJsonObject MessageListResponse::toJson() const
{
    json::ObjectWriter writer;
    // Mirrors the reading: an empty list is left out, and reads back as empty.
    if (!messages.isEmpty())
        writer.set(QStringLiteral("messages"), messages);
    return writer.setOptional(QStringLiteral("nextPageToken"), nextPageToken).object();
}

Header Header::fromJson(const json::ObjectReader &reader)
{
    return {reader.required<QString>("name"_L1), reader.required<QString>("value"_L1)};
}

QJsonObject Header::toJson() const
{
    return json::ObjectWriter().set(QStringLiteral("name"), name).set(QStringLiteral("value"), value).object();
}

Body Body::fromJson(const json::ObjectReader &reader)
{
    // Nothing is required, as a part that only holds other parts has no content of its own, and a
    // larger attachment comes with an attachmentId in place of its data.
    return {reader.optional<QString>("attachmentId"_L1), reader.optional<qint64>("size"_L1),
            reader.optional<QString>("data"_L1)};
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
    payload.filename = reader.optional<QString>("filename"_L1);
    payload.mimeType = reader.optional<QString>("mimeType"_L1);
    payload.headers = optionalList<Header>(reader, "headers"_L1);
    payload.body = reader.optional<Body>("body"_L1);
    // Reads the nested parts through this same function, so the depth follows the message: a text
    // part inside multipart/alternative inside multipart/mixed is the third level.
    payload.parts = optionalList<Payload>(reader, "parts"_L1);
    return payload;
}

QJsonObject Payload::toJson() const
{
    json::ObjectWriter writer;
    writer.setOptional(QStringLiteral("filename"), filename).setOptional(QStringLiteral("mimeType"), mimeType);
    // A part without headers or nested parts is written without these keys, not with empty arrays.
    if (!headers.isEmpty())
        writer.set(QStringLiteral("headers"), headers);
    writer.setOptional(QStringLiteral("body"), body);
    if (!parts.isEmpty())
        writer.set(QStringLiteral("parts"), parts);
    return writer.object();
}

MessageResponse MessageResponse::fromJson(const json::ObjectReader &reader)
{
    MessageResponse message;
    message.id = reader.required<QString>("id"_L1);
    message.threadId = reader.required<QString>("threadId"_L1);
    // Unlike the lists of a payload, this one stays optional, so a message without the key can be
    // told from one with an empty list.
    message.labelIds = reader.optional<QList<QString>>("labelIds"_L1);
    message.snippet = reader.optional<QString>("snippet"_L1);
    message.internalDate = reader.optional<QString>("internalDate"_L1);
    // Required, so a request whose answer is decoded as this record has to ask for a format that
    // includes the payload. With format=minimal Gmail leaves it out and decoding would fail; the
    // thread check before a send uses that format, but ignores the answer's content.
    message.payload = reader.required<Payload>("payload"_L1);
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
    // Required here, although optional in a listing: a thread answer without messages is an error
    // and not an empty conversation. One message that does not fit fails the whole thread.
    return {reader.required<QList<MessageResponse>>("messages"_L1)};
}

QJsonObject ThreadResponse::toJson() const
{
    return json::ObjectWriter().set(QStringLiteral("messages"), messages).object();
}

AttachmentResponse AttachmentResponse::fromJson(const json::ObjectReader &reader)
{
    // Here the data is the point of the answer and must be present, whereas in Body it may be
    // missing.
    return {reader.required<QString>("data"_L1), reader.optional<qint64>("size"_L1)};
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
    // An error without a message text still decodes, leaving the caller to find its own wording.
    return {reader.optional<QString>("message"_L1)};
}

QJsonObject GmailErrorResponse::ErrorBody::toJson() const
{
    return json::ObjectWriter().setOptional(QStringLiteral("message"), message).object();
}

GmailErrorResponse GmailErrorResponse::fromJson(const json::ObjectReader &reader)
{
    // The "error" object must be there. A failure whose body has another shape, such as an HTML
    // page, throws on decoding, so code that reads errors has to be ready for that too.
    return {reader.required<ErrorBody>("error"_L1)};
}

QJsonObject GmailErrorResponse::toJson() const
{
    return json::ObjectWriter().set(QStringLiteral("error"), error).object();
}

ModifyLabelsPayload ModifyLabelsPayload::fromJson(const json::ObjectReader &reader)
{
    // Both lists have the same type and are told apart by position alone; swapped, they would
    // still compile, and labels to add would be removed.
    return {reader.required<QList<QString>>("addLabelIds"_L1), reader.required<QList<QString>>("removeLabelIds"_L1)};
}

QJsonObject ModifyLabelsPayload::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("addLabelIds"), addLabelIds)
        .set(QStringLiteral("removeLabelIds"), removeLabelIds)
        .object();
}

LabelMutationPayload LabelMutationPayload::fromJson(const json::ObjectReader &reader)
{
    // The defaults in the header apply to a payload built in code, not to one that is read: here
    // the three keys must be present.
    return {reader.required<QString>("name"_L1), reader.required<QString>("labelListVisibility"_L1),
            reader.required<QString>("messageListVisibility"_L1)};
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
    return {reader.required<QString>("raw"_L1), reader.optional<QString>("threadId"_L1)};
}

QJsonObject SendPayload::toJson() const
{
    // A message that starts a conversation, or whose thread has gone, carries no threadId, and the
    // key is then left out of the body altogether.
    return json::ObjectWriter()
        .set(QStringLiteral("raw"), raw)
        .setOptional(QStringLiteral("threadId"), threadId)
        .object();
}

} // namespace pelmar::gmailwire
