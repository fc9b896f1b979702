// A saved search shown in the sidebar, and the built-in LinkedIn preset that the store
// recognises by its fixed id.
#include "models/SmartFolder.h"

namespace pelmar {

const SmartFolder &SmartFolder::linkedinNotifications()
{
    // A function-local static: built once, safely, whichever thread asks first.
    static const SmartFolder preset{
        QUuid(QStringLiteral("9D54B9CB-3C54-4A9C-8E45-47232FC8557A")),
        QStringLiteral("LinkedIn Notifications"),
        QStringLiteral("linkedin.com"),
    };
    return preset;
}

SmartFolder SmartFolder::fromJson(const json::ObjectReader &reader)
{
    SmartFolder folder;
    folder.id = reader.required<QUuid>(u"id");
    folder.name = reader.required<QString>(u"name");
    folder.query = reader.required<QString>(u"query");
    return folder;
}

QJsonObject SmartFolder::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("name"), name)
        .set(QStringLiteral("query"), query)
        .object();
}

} // namespace pelmar
