// A label (Gmail) or folder (other providers) of an account, with its counts when they
// were asked for.
#pragma once

#include "platform/JsonCodec.h"

namespace pelmar {

struct GmailLabel
{
    QString id;
    QString name;
    QString type;
    std::optional<int> messagesTotal;
    std::optional<int> messagesUnread;

    // Providers differ in the letter case of "USER"; anything else is a system label.
    bool isUserLabel() const;

    static GmailLabel fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const GmailLabel &, const GmailLabel &) = default;
};

size_t qHash(const GmailLabel &label, size_t seed = 0) noexcept;

} // namespace pelmar
