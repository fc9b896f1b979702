// The AI analysis of a conversation, which is also the exact shape the model must answer
// in: a reply missing a key or naming another priority is refused.
#pragma once

#include "platform/JsonCodec.h"

namespace pelmar {

enum class AIPriority {
    high,
    medium,
    low,
};

QString rawValue(AIPriority priority);
template <>
std::optional<AIPriority> fromRawValue<AIPriority>(QStringView raw);
template <>
QList<AIPriority> allCases<AIPriority>();

struct AIMessageInsights
{
    QString summary;
    QList<QString> actionItems;
    AIPriority priority = AIPriority::medium;
    QString priorityReason;

    static AIMessageInsights fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const AIMessageInsights &, const AIMessageInsights &) = default;
};

} // namespace pelmar
