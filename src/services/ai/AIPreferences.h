// The user's AI choices as stored under "aiPreferences.v1": model, monthly request limit and
// automatic triage. All three keys are required when read back.
#pragma once

#include "platform/JsonCodec.h"
#include "services/ai/OpenAIModel.h"

namespace pelmar {

struct AIPreferences
{
    OpenAIModel model = OpenAIModel::luna;
    int monthlyRequestLimit = 500;
    bool automaticTriage = false;

    static AIPreferences fromJson(const json::ObjectReader &reader);
    // The limit is written as at least 1, the smallest limit the gate applies.
    QJsonObject toJson() const;

    friend bool operator==(const AIPreferences &, const AIPreferences &) = default;
};

} // namespace pelmar
