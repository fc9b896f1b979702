// The monthly request limit and the month's usage: month keys, roll-over, the request gate's
// refusals and the counting of an answered request with each model's prices.
#include "services/ai/AIUsageAccounting.h"

#include <algorithm>

namespace pelmar {

AIUsageAccounting::Rates AIUsageAccounting::rates(OpenAIModel model)
{
    switch (model) {
    case OpenAIModel::luna:
        return Rates{1.0, 6.0};
    case OpenAIModel::terra:
        return Rates{2.5, 15.0};
    }
    return Rates{};
}

QString AIUsageAccounting::currentMonthKey(Date date, const QTimeZone &zone)
{
    const QDate local = date.toQDateTime().toTimeZone(zone).date();
    const int year = local.isValid() ? local.year() : 0;
    const int month = local.isValid() ? local.month() : 0;
    return QString::asprintf("%04d-%02d", year, month);
}

AIMonthlyUsage AIUsageAccounting::rolledOver(const AIMonthlyUsage &usage, const QString &monthKey)
{
    if (usage.monthKey == monthKey)
        return usage;
    AIMonthlyUsage fresh;
    fresh.monthKey = monthKey;
    return fresh;
}

std::optional<QString> AIUsageAccounting::refusal(bool keyIsConfigured, const AIMonthlyUsage &usage,
                                                  int monthlyRequestLimit)
{
    if (!keyIsConfigured)
        return missingKeySentence;
    if (usage.requests >= std::max(monthlyRequestLimit, 1))
        return limitReachedSentence;
    return std::nullopt;
}

AIMonthlyUsage AIUsageAccounting::adding(const AIMonthlyUsage &usage, const AITextResult &result, OpenAIModel model)
{
    const Rates rate = rates(model);
    AIMonthlyUsage next = usage;
    next.requests += 1;
    next.inputTokens += result.inputTokens;
    next.outputTokens += result.outputTokens;
    next.estimatedCost += double(result.inputTokens) / 1'000'000.0 * rate.input
        + double(result.outputTokens) / 1'000'000.0 * rate.output;
    return next;
}

} // namespace pelmar
