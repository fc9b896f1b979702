// The two models the user can choose for the AI features.
// The raw value is the model id sent to OpenAI, the case's identity and its stored form.
#include "services/ai/OpenAIModel.h"

#include "models/RawValueTable.h"

namespace pelmar {

namespace {
constexpr RawValueTable<OpenAIModel, 2> table{{{
    {OpenAIModel::luna, u"gpt-5.6-luna"},
    {OpenAIModel::terra, u"gpt-5.6-terra"},
}}};
} // namespace

QString rawValue(OpenAIModel model) { return table.rawValue(model); }

template <>
std::optional<OpenAIModel> fromRawValue<OpenAIModel>(QStringView raw) { return table.fromRawValue(raw); }

template <>
QList<OpenAIModel> allCases<OpenAIModel>() { return table.allCases(); }

} // namespace pelmar
