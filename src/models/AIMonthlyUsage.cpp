// The AI requests, tokens and estimated cost of one calendar month, keyed "YYYY-MM".
// Every key is required when it is read back.
#include "models/AIMonthlyUsage.h"

namespace pelmar {

AIMonthlyUsage AIMonthlyUsage::fromJson(const json::ObjectReader &reader)
{
    AIMonthlyUsage usage;
    usage.monthKey = reader.required<QString>(u"monthKey");
    usage.requests = reader.required<int>(u"requests");
    usage.inputTokens = reader.required<qint64>(u"inputTokens");
    usage.outputTokens = reader.required<qint64>(u"outputTokens");
    usage.estimatedCost = reader.required<double>(u"estimatedCost");
    return usage;
}

QJsonObject AIMonthlyUsage::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("monthKey"), monthKey)
        .set(QStringLiteral("requests"), requests)
        .set(QStringLiteral("inputTokens"), inputTokens)
        .set(QStringLiteral("outputTokens"), outputTokens)
        .set(QStringLiteral("estimatedCost"), estimatedCost)
        .object();
}

} // namespace pelmar
