// One attachment of a delegated message as the service lists it; its id is sent back as
// "attachmentID" to fetch the bytes.
#include "models/delegation/AdminAttachment.h"

#include <algorithm>

namespace pelmar {

QString AdminAttachment::safeName(const QString &name)
{
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString base = name.mid(cut + 1);
    const QString fallback = QStringLiteral("attachment");
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String(".."))
        return fallback;
    for (const QChar c : base) {
        if (c.category() == QChar::Other_Control)
            return fallback;
    }
    return base;
}

AdminAttachment AdminAttachment::fromJson(const json::ObjectReader &reader)
{
    return AdminAttachment{reader.required<QString>(QLatin1StringView("id")),
                           safeName(reader.required<QString>(QLatin1StringView("name"))),
                           reader.required<qint64>(QLatin1StringView("size"))};
}

QJsonObject AdminAttachment::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("size"), size}};
}

} // namespace pelmar
