// The monthly request limit and the price list: the request gate's refusals and what one
// answered request adds to the month's usage.
#pragma once

#include "models/AIMonthlyUsage.h"
#include "services/ai/AITextResult.h"
#include "services/ai/OpenAIModel.h"

#include <QString>

#include <optional>

namespace pelmar {

class AIUsageAccounting
{
public:
    AIUsageAccounting() = delete;

    static inline const QString missingKeySentence =
        QStringLiteral("Add your OpenAI API key in Pelmar Settings \u2192 AI.");
    static inline const QString limitReachedSentence = QStringLiteral(
        "Your monthly Pelmar AI request limit has been reached. Increase it in Settings \u2192 AI.");

    // US dollars per million tokens.
    struct Rates
    {
        double input = 0;
        double output = 0;
    };
    static Rates rates(OpenAIModel model);

    // The sentence a refused request shows, or nothing when the request may go. The usage
    // must already be rolled over to this month. A limit below 1 allows one request a month.
    static std::optional<QString> refusal(bool keyIsConfigured, const AIMonthlyUsage &usage,
                                          qint64 monthlyRequestLimit);

    // What one answered request adds to the month: one request, its tokens, and their
    // cost at the model's rates, without rounding.
    static AIMonthlyUsage requestUsage(const AITextResult &result, OpenAIModel model);
};

} // namespace pelmar
