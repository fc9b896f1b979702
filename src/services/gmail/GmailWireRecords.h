// The JSON shapes in which the Gmail client reads Gmail's answers and writes its request
// bodies: only the fields it uses, strictly typed, unknown keys ignored.
#pragma once

#include "platform/JsonCodec.h"

#include <QList>
#include <QString>

#include <optional>

namespace pelmar::gmailwire {

// Each record reads with fromJson (a missing or mistyped required field, or a mistyped
// optional one, fails the whole answer) and writes with toJson (absent optionals left
// out). Lists that Gmail may leave out read as empty: nothing distinguishes the two.

struct ProfileResponse
{
    QString emailAddress;

    static ProfileResponse fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

struct LabelResponse
{
    QString id;
    QString name;
    std::optional<QString> type;
    std::optional<qint64> messagesTotal;
    std::optional<qint64> messagesUnread;

    static LabelResponse fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

struct LabelListResponse
{
    QList<LabelResponse> labels;

    static LabelListResponse fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

struct MessageReference
{
    QString id;

    static MessageReference fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

struct MessageListResponse
{
    QList<MessageReference> messages; // absent reads as empty
    std::optional<QString> nextPageToken;

    static MessageListResponse fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

struct Header
{
    QString name;
    QString value;

    static Header fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

struct Body
{
    std::optional<QString> attachmentId;
    std::optional<qint64> size;
    std::optional<QString> data; // URL-safe base64, "=" padding usually left out

    static Body fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

// One MIME part; nests through `parts`.
struct Payload
{
    std::optional<QString> filename;
    std::optional<QString> mimeType;
    QList<Header> headers; // absent reads as empty
    std::optional<Body> body;
    QList<Payload> parts; // absent reads as empty

    static Payload fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

struct MessageResponse
{
    QString id;
    QString threadId;
    std::optional<QList<QString>> labelIds;
    std::optional<QString> snippet;
    // Milliseconds since 1970 as decimal text in a JSON string; a JSON number fails.
    std::optional<QString> internalDate;
    Payload payload;

    static MessageResponse fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

struct ThreadResponse
{
    QList<MessageResponse> messages;

    static ThreadResponse fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

struct AttachmentResponse
{
    QString data;
    std::optional<qint64> size;

    static AttachmentResponse fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

struct GmailErrorResponse
{
    struct ErrorBody
    {
        std::optional<QString> message;

        static ErrorBody fromJson(const json::ObjectReader &reader);
        QJsonObject toJson() const;
    };

    ErrorBody error;

    static GmailErrorResponse fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

// Request bodies.

struct ModifyLabelsPayload
{
    QList<QString> addLabelIds;    // always written, empty as []
    QList<QString> removeLabelIds; // always written, empty as []

    static ModifyLabelsPayload fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

struct LabelMutationPayload
{
    QString name;
    QString labelListVisibility = QStringLiteral("labelShow");
    QString messageListVisibility = QStringLiteral("show");

    static LabelMutationPayload fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

struct SendPayload
{
    QString raw;
    std::optional<QString> threadId;

    static SendPayload fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

// Reads one answer as `T`; malformed JSON or a record that does not fit throws
// json::DecodeError.
template <class T>
T decodeAnswer(const QByteArray &data)
{
    return json::decode<T>(data);
}

// Compact JSON of a request body.
template <class T>
QByteArray encodeBody(const T &record)
{
    return json::encode(record);
}

} // namespace pelmar::gmailwire
