// One attachment of a delegated message as the service lists it; its id is sent back as
// "attachmentID" to fetch the bytes.
#pragma once

#include "platform/JsonCodec.h"

namespace pelmar {

struct AdminAttachment
{
    QString id;
    // Already reduced by safeName(): the name comes from someone else's mailbox and ends
    // up as a file name on this machine.
    QString name;
    // As the service reports it; the download enforces its own limits.
    qint64 size = 0;

    // The last path component of `name` (after "/" or "\"); "attachment" for an empty
    // result, ".", ".." or a name holding control characters.
    static QString safeName(const QString &name);

    static AdminAttachment fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const AdminAttachment &, const AdminAttachment &) = default;
};

} // namespace pelmar
