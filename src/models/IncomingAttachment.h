// One attachment of a received message: what the provider reported about it and, when
// it came with the message, its bytes.
#pragma once

#include "platform/JsonCodec.h"

namespace pelmar {

struct IncomingAttachment
{
    QString id;
    std::optional<QString> attachmentID;
    QString fileName;
    QString mimeType;
    qint64 size = 0;
    std::optional<QByteArray> embeddedData;
    std::optional<QString> contentID;
    std::optional<QString> contentLocation;

    static IncomingAttachment fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const IncomingAttachment &, const IncomingAttachment &) = default;
};

size_t qHash(const IncomingAttachment &attachment, size_t seed = 0) noexcept;

} // namespace pelmar
