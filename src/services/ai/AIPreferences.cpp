// The user's AI choices as stored under "aiPreferences.v1": model, monthly request limit and
// automatic triage. All three keys are required when read back.
#include "services/ai/AIPreferences.h"

#include <algorithm>

namespace pelmar {

AIPreferences AIPreferences::fromJson(const json::ObjectReader &reader)
{
    AIPreferences preferences;
    preferences.model = reader.required<OpenAIModel>(u"model");
    preferences.monthlyRequestLimit = reader.required<int>(u"monthlyRequestLimit");
    preferences.automaticTriage = reader.required<bool>(u"automaticTriage");
    return preferences;
}

QJsonObject AIPreferences::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("model"), model)
        .set(QStringLiteral("monthlyRequestLimit"), std::max(monthlyRequestLimit, 1))
        .set(QStringLiteral("automaticTriage"), automaticTriage)
        .object();
}

} // namespace pelmar
