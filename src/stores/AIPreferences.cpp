// JSON coding of the AI settings record; every key is required when read back.
#include "stores/AIPreferences.h"

namespace pelmar {

AIPreferences AIPreferences::fromJson(const json::ObjectReader &reader)
{
    AIPreferences preferences;
    preferences.model = reader.required<OpenAIModel>(u"model");
    preferences.monthlyRequestLimit = reader.required<qint64>(u"monthlyRequestLimit");
    preferences.automaticTriage = reader.required<bool>(u"automaticTriage");
    return preferences;
}

QJsonObject AIPreferences::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("model"), model)
        .set(QStringLiteral("monthlyRequestLimit"), monthlyRequestLimit)
        .set(QStringLiteral("automaticTriage"), automaticTriage)
        .object();
}

} // namespace pelmar
