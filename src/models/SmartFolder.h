// A saved search shown in the sidebar, and the built-in LinkedIn preset that the store
// recognises by its fixed id.
#pragma once

#include "platform/JsonCodec.h"

namespace pelmar {

struct SmartFolder
{
    QUuid id;
    QString name;
    QString query;

    // Built once on first use, from any thread; the same id in every run.
    static const SmartFolder &linkedinNotifications();

    static SmartFolder fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const SmartFolder &, const SmartFolder &) = default;
};

} // namespace pelmar
