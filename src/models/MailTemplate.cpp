// A saved message template: a name, a subject and a rich body as RTF with its preview.
// Every key is required when it is read back.
#include "models/MailTemplate.h"

namespace pelmar {

MailTemplate MailTemplate::fromJson(const json::ObjectReader &reader)
{
    MailTemplate mailTemplate;
    mailTemplate.id = reader.required<QUuid>(u"id");
    mailTemplate.name = reader.required<QString>(u"name");
    mailTemplate.subject = reader.required<QString>(u"subject");
    mailTemplate.bodyRTF = reader.required<QByteArray>(u"bodyRTF");
    mailTemplate.bodyPreview = reader.required<QString>(u"bodyPreview");
    mailTemplate.updatedAt = reader.required<Date>(u"updatedAt");
    return mailTemplate;
}

QJsonObject MailTemplate::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("name"), name)
        .set(QStringLiteral("subject"), subject)
        .set(QStringLiteral("bodyRTF"), bodyRTF)
        .set(QStringLiteral("bodyPreview"), bodyPreview)
        .set(QStringLiteral("updatedAt"), updatedAt)
        .object();
}

} // namespace pelmar
