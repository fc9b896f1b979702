// Keeps messages the user has just read shown as read until the provider reports them
// read too: `UnreadStateReconciler` and its pending-read keys (account id "|" message id).
#pragma once

#include "models/MailMessage.h"

#include <QList>
#include <QSet>
#include <QString>

namespace pelmar {

class UnreadStateReconciler
{
public:
    UnreadStateReconciler() = delete;

    // Same length and order. A pending message that arrives unread is returned read and
    // its key kept; one that arrives read drops its key. Other messages pass untouched.
    static QList<MailMessage> applyingPendingReads(QList<MailMessage> messages, const QString &accountID,
                                                   QSet<QString> &pendingKeys);

    static QString pendingReadKey(const QString &accountID, const QString &messageID);
};

} // namespace pelmar
