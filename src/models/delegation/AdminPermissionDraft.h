// The owner's editable choice of one admin's access across the owner's own mail accounts,
// held by the account pane and the invitation flow while the owner decides.
#pragma once

#include "models/delegation/AdminMailboxAccess.h"

#include <QMap>
#include <QString>

namespace pelmar {

struct AdminPermissionDraft
{
    // As typed: neither trimmed nor lower-cased, so equality is exact.
    QString email;
    // Keyed by MailAccount.id. An account without an entry reads as `none` in the views,
    // but the draft keeps the difference (an explicit `none` is a different draft).
    QMap<QString, AdminMailboxAccess> mailboxAccess;

    // Both keys are required; a level outside the four fails the whole draft.
    static AdminPermissionDraft fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const AdminPermissionDraft &, const AdminPermissionDraft &) = default;
};

} // namespace pelmar
