// The monthly request limit and the month's usage: month keys, roll-over, the request gate's
// refusals and the counting of an answered request with each model's prices.
#pragma once

#include "models/AIMonthlyUsage.h"
#include "platform/Date.h"
#include "services/ai/AITextResult.h"
#include "services/ai/OpenAIModel.h"

#include <QString>
#include <QTimeZone>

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

    // "YYYY-MM" of the date's Gregorian year and month in the given time zone (the
    // system's by default).
    static QString currentMonthKey(Date date, const QTimeZone &zone = QTimeZone::systemTimeZone());

    // The usage itself when it belongs to that month, else a zeroed record for it.
    static AIMonthlyUsage rolledOver(const AIMonthlyUsage &usage, const QString &monthKey);

    // The sentence a refused request shows, or nothing when the request may go. The
    // usage must already be rolled over. A limit below 1 allows one request a month.
    static std::optional<QString> refusal(bool keyIsConfigured, const AIMonthlyUsage &usage, int monthlyRequestLimit);

    // One more request with the result's tokens and their cost at the model's rates,
    // added without rounding. The usage must already be rolled over.
    static AIMonthlyUsage adding(const AIMonthlyUsage &usage, const AITextResult &result, OpenAIModel model);
};

} // namespace pelmar
