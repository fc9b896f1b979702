// A file to send with an outgoing message or kept with a draft or template; a non-empty
// Content-ID makes it an inline image of the HTML body.
#pragma once

#include "platform/JsonCodec.h"

namespace pelmar {

struct MailAttachment
{
    QUuid id;
    QString fileName;
    QString mimeType;
    QByteArray data;
    std::optional<QString> contentID;

    static MailAttachment fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const MailAttachment &, const MailAttachment &) = default;
};

size_t qHash(const MailAttachment &attachment, size_t seed = 0) noexcept;

} // namespace pelmar
