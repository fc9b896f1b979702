// The AI analysis of a conversation, which is also the exact shape the model must answer
// in: a reply missing a key or naming another priority is refused.
#include "models/AIMessageInsights.h"

#include "models/RawValueTable.h"

namespace pelmar {

namespace {
constexpr RawValueTable<AIPriority, 3> table{{{
    {AIPriority::high, u"high"},
    {AIPriority::medium, u"medium"},
    {AIPriority::low, u"low"},
}}};
} // namespace

QString rawValue(AIPriority priority) { return table.rawValue(priority); }

template <>
std::optional<AIPriority> fromRawValue<AIPriority>(QStringView raw) { return table.fromRawValue(raw); }

template <>
QList<AIPriority> allCases<AIPriority>() { return table.allCases(); }

AIMessageInsights AIMessageInsights::fromJson(const json::ObjectReader &reader)
{
    AIMessageInsights insights;
    insights.summary = reader.required<QString>(u"summary");
    insights.actionItems = reader.required<QList<QString>>(u"actionItems");
    insights.priority = reader.required<AIPriority>(u"priority");
    insights.priorityReason = reader.required<QString>(u"priorityReason");
    return insights;
}

QJsonObject AIMessageInsights::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("summary"), summary)
        .set(QStringLiteral("actionItems"), actionItems)
        .set(QStringLiteral("priority"), priority)
        .set(QStringLiteral("priorityReason"), priorityReason)
        .object();
}

} // namespace pelmar
