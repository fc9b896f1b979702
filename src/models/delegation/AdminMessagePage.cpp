// One page of a folder listing and the token that asks for the next one; no token (missing
// or null) marks the last page.
#include "models/delegation/AdminMessagePage.h"

namespace pelmar {

AdminMessagePage AdminMessagePage::fromJson(const json::ObjectReader &reader)
{
    return AdminMessagePage{reader.required<QList<AdminMessage>>(QLatin1StringView("messages")),
                            reader.optional<QString>(QLatin1StringView("nextPageToken"))};
}

QJsonObject AdminMessagePage::toJson() const
{
    json::ObjectWriter writer;
    writer.set(QStringLiteral("messages"), messages);
    writer.setOptional(QStringLiteral("nextPageToken"), nextPageToken);
    return writer.object();
}

} // namespace pelmar
