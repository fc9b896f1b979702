// A file to send with an outgoing message or kept with a draft or template; a non-empty
// Content-ID makes it an inline image of the HTML body.
#include "models/MailAttachment.h"

namespace pelmar {

MailAttachment MailAttachment::fromJson(const json::ObjectReader &reader)
{
    MailAttachment attachment;
    attachment.id = reader.required<QUuid>(u"id");
    attachment.fileName = reader.required<QString>(u"fileName");
    attachment.mimeType = reader.required<QString>(u"mimeType");
    attachment.data = reader.required<QByteArray>(u"data");
    attachment.contentID = reader.optional<QString>(u"contentID");
    return attachment;
}

QJsonObject MailAttachment::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("fileName"), fileName)
        .set(QStringLiteral("mimeType"), mimeType)
        .set(QStringLiteral("data"), data)
        .setOptional(QStringLiteral("contentID"), contentID)
        .object();
}

size_t qHash(const MailAttachment &a, size_t seed) noexcept
{
    return qHashMulti(seed, a.id, a.fileName, a.mimeType, a.data, a.contentID.has_value(),
                      a.contentID.value_or(QString()));
}

} // namespace pelmar
