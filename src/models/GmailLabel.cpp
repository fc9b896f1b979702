// A label (Gmail) or folder (other providers) of an account, with its counts when they
// were asked for.
#include "models/GmailLabel.h"

namespace pelmar {

bool GmailLabel::isUserLabel() const
{
    // Upper-casing makes "user" and "User" match, but nothing is trimmed, so " user" or an empty
    // type is not a user label.
    return type.toUpper() == QLatin1String("USER");
}

GmailLabel GmailLabel::fromJson(const json::ObjectReader &reader)
{
    GmailLabel label;
    label.id = reader.required<QString>(u"id");
    label.name = reader.required<QString>(u"name");
    label.type = reader.required<QString>(u"type");
    // Both counts may be missing; an empty count means unknown and must not be read as 0.
    label.messagesTotal = reader.optional<int>(u"messagesTotal");
    label.messagesUnread = reader.optional<int>(u"messagesUnread");
    return label;
}

QJsonObject GmailLabel::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("name"), name)
        .set(QStringLiteral("type"), type)
        .setOptional(QStringLiteral("messagesTotal"), messagesTotal)
        .setOptional(QStringLiteral("messagesUnread"), messagesUnread)
        .object();
}

size_t qHash(const GmailLabel &label, size_t seed) noexcept
{
    // Presence is hashed beside each count because equality tells a missing count from zero:
    // missing feeds (false, 0), zero feeds (true, 0). The type goes in as stored, so "USER" and
    // "user" are different labels here.
    return qHashMulti(seed, label.id, label.name, label.type, label.messagesTotal.has_value(),
                      label.messagesTotal.value_or(0), label.messagesUnread.has_value(),
                      label.messagesUnread.value_or(0));
}

} // namespace pelmar
