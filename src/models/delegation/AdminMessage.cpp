// One message of a delegated mailbox as a folder listing returns it. The time stays the
// service's text: nothing here reads it as a date.
#include "models/delegation/AdminMessage.h"

namespace pelmar {

AdminMessage AdminMessage::fromJson(const json::ObjectReader &reader)
{
    // Fields are assigned by name, so the order of the struct's members does not matter here,
    // unlike in a positional brace list. The default unread = false is no fallback for a missing
    // key, since every field is read with required.
    AdminMessage message;
    message.id = reader.required<QString>(QLatin1StringView("id"));
    message.threadID = reader.required<QString>(QLatin1StringView("threadID"));
    message.subject = reader.required<QString>(QLatin1StringView("subject"));
    message.from = reader.required<QString>(QLatin1StringView("from"));
    message.to = reader.required<QString>(QLatin1StringView("to"));
    message.receivedAt = reader.required<QString>(QLatin1StringView("receivedAt"));
    message.snippet = reader.required<QString>(QLatin1StringView("snippet"));
    message.text = reader.required<QString>(QLatin1StringView("text"));
    message.unread = reader.required<bool>(QLatin1StringView("unread"));
    message.attachments = reader.required<QList<AdminAttachment>>(QLatin1StringView("attachments"));
    return message;
}

QJsonObject AdminMessage::toJson() const
{
    // QJsonObject keeps its keys sorted, so the order of this list has no effect on the output.
    // The attachments need json::toJsonValue because QJsonValue has no constructor for a QList of
    // a custom type; the strings and the bool convert on their own.
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("threadID"), threadID},
                       {QStringLiteral("subject"), subject},
                       {QStringLiteral("from"), from},
                       {QStringLiteral("to"), to},
                       {QStringLiteral("receivedAt"), receivedAt},
                       {QStringLiteral("snippet"), snippet},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("unread"), unread},
                       {QStringLiteral("attachments"), json::toJsonValue(attachments)}};
}

} // namespace pelmar
