// One page of a folder listing and the token that asks for the next one; no token (missing
// or null) marks the last page.
#pragma once

#include "models/delegation/AdminMessage.h"

#include <optional>

namespace pelmar {

struct AdminMessagePage
{
    QList<AdminMessage> messages;
    std::optional<QString> nextPageToken;

    static AdminMessagePage fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const AdminMessagePage &, const AdminMessagePage &) = default;
};

} // namespace pelmar
