// An admin session the delegation service opened for one membership. The token lives in
// memory only; the expiry stays the service's text.
#pragma once

#include "platform/JsonCodec.h"

namespace pelmar {

struct AdminSession
{
    QString token;
    QString membershipID;
    QString expiresAt;

    static AdminSession fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const AdminSession &, const AdminSession &) = default;
};

} // namespace pelmar
