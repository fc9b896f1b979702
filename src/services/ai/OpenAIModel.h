// The two models the user can choose for the AI features.
// The raw value is the model id sent to OpenAI, the case's identity and its stored form.
#pragma once

#include "platform/JsonCodec.h"

namespace pelmar {

enum class OpenAIModel {
    luna,
    terra,
};

QString rawValue(OpenAIModel model);
template <>
std::optional<OpenAIModel> fromRawValue<OpenAIModel>(QStringView raw);
template <>
QList<OpenAIModel> allCases<OpenAIModel>();

// The identity of a case is its raw value.
inline QString id(OpenAIModel model) { return rawValue(model); }

} // namespace pelmar
