// The monthly request limit and the price list: the request gate's refusals and what one
// answered request adds to the month's usage.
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

std::optional<QString> AIUsageAccounting::refusal(bool keyIsConfigured, const AIMonthlyUsage &usage,
                                                  qint64 monthlyRequestLimit)
{
    if (!keyIsConfigured)
        return missingKeySentence;
    if (usage.requests >= std::max<qint64>(monthlyRequestLimit, 1))
        return limitReachedSentence;
    return std::nullopt;
}

AIMonthlyUsage AIUsageAccounting::requestUsage(const AITextResult &result, OpenAIModel model)
{
    const Rates rate = rates(model);
    AIMonthlyUsage usage;
    usage.requests = 1;
    usage.inputTokens = result.inputTokens;
    usage.outputTokens = result.outputTokens;
    usage.estimatedCost = double(result.inputTokens) / 1'000'000.0 * rate.input
        + double(result.outputTokens) / 1'000'000.0 * rate.output;
    return usage;
}

} // namespace pelmar
