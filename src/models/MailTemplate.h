// A saved message template: a name, a subject and a rich body as RTF with its preview.
// Every key is required when it is read back.
#pragma once

#include "platform/Date.h"
#include "platform/JsonCodec.h"

namespace pelmar {

struct MailTemplate
{
    QUuid id;
    QString name;
    QString subject;
    QByteArray bodyRTF;
    QString bodyPreview;
    Date updatedAt;

    static MailTemplate fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const MailTemplate &, const MailTemplate &) = default;
};

} // namespace pelmar
