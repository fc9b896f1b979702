// The AI settings record stored under "aiPreferences.v1": model, monthly request limit
// and automatic triage.
#pragma once

#include "services/ai/OpenAIModel.h"

namespace pelmar {

struct AIPreferences
{
    OpenAIModel model = OpenAIModel::luna;
    qint64 monthlyRequestLimit = 500;
    bool automaticTriage = false;

    static AIPreferences fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const AIPreferences &, const AIPreferences &) = default;
};

} // namespace pelmar
