// The owner's editable choice of one admin's access across the owner's own mail accounts,
// held by the account pane and the invitation flow while the owner decides.
#include "models/delegation/AdminPermissionDraft.h"

namespace pelmar {

AdminPermissionDraft AdminPermissionDraft::fromJson(const json::ObjectReader &reader)
{
    AdminPermissionDraft draft;
    draft.email = reader.required<QString>(QLatin1StringView("email"));
    draft.mailboxAccess = reader.required<QMap<QString, AdminMailboxAccess>>(QLatin1StringView("mailboxAccess"));
    return draft;
}

QJsonObject AdminPermissionDraft::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("email"), email);
    object.insert(QStringLiteral("mailboxAccess"), json::toJsonValue(mailboxAccess));
    return object;
}

} // namespace pelmar
