// The JSON shapes in which the Microsoft 365 provider reads Graph's answers and writes
// its small request bodies: only the fields it uses, strictly typed, unknown keys ignored.
#pragma once

#include "platform/JsonCodec.h"

#include <QList>
#include <QString>

#include <optional>

namespace pelmar::graphwire {

// Each record reads with fromJson (a missing or mistyped required field, or a mistyped
// optional one, fails the whole document: one bad message fails its page) and writes
// with toJson (absent optionals left out), which the tests' fake server uses.

struct ErrorBody
{
    std::optional<QString> code;
    std::optional<QString> message;

    static ErrorBody fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

// {"error": {"code": …, "message": …}}, the body of a failure status.
struct GraphErrorResponse
{
    ErrorBody error;

    static GraphErrorResponse fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

struct GraphProfile
{
    std::optional<QString> mail;
    std::optional<QString> userPrincipalName;

    static GraphProfile fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

struct GraphItemBody
{
    std::optional<QString> contentType;
    std::optional<QString> content;

    static GraphItemBody fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

struct GraphFlag
{
    std::optional<QString> flagStatus;

    static GraphFlag fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

struct GraphEmailAddress
{
    std::optional<QString> name;
    std::optional<QString> address;

    static GraphEmailAddress fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

struct GraphRecipient
{
    GraphEmailAddress emailAddress;

    static GraphRecipient fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

struct GraphAttachment
{
    QString id;
    std::optional<QString> name;
    std::optional<QString> contentType;
    std::optional<qint64> size;
    std::optional<bool> isInline;
    std::optional<QString> contentId;
    std::optional<QString> contentBytes; // standard base64

    static GraphAttachment fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

struct GraphMessage
{
    QString id;
    std::optional<QString> conversationId;
    std::optional<QString> internetMessageId;
    std::optional<QString> subject;
    std::optional<QString> bodyPreview;
    std::optional<GraphItemBody> body;
    std::optional<QString> receivedDateTime;
    std::optional<bool> isRead;
    std::optional<GraphFlag> flag;
    std::optional<QList<QString>> categories;
    std::optional<GraphRecipient> from;
    std::optional<QList<GraphRecipient>> toRecipients;
    std::optional<QList<GraphRecipient>> ccRecipients;
    std::optional<QList<GraphAttachment>> attachments;

    static GraphMessage fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

// The answer of every message list request.
struct GraphMessagePage
{
    QList<GraphMessage> value;
    std::optional<QString> nextLink; // "@odata.nextLink": Graph's complete paging link

    static GraphMessagePage fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

// The body of a move: {"destinationId": …}.
struct GraphMoveRequest
{
    QString destinationId;

    static GraphMoveRequest fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;
};

// Parses a whole answer as `T`; malformed JSON or a shape that does not fit throws
// json::DecodeError.
template <class T>
T decodeAnswer(const QByteArray &body)
{
    return json::decode<T>(body);
}

} // namespace pelmar::graphwire
