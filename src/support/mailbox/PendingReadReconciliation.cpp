// Pending-read reconciliation of freshly fetched messages against the caller's keys.
// The keys are the caller's; only a read answer from the provider removes one.
#include "support/mailbox/PendingReadReconciliation.h"

namespace pelmar {

QString UnreadStateReconciler::pendingReadKey(const QString &accountID, const QString &messageID)
{
    return accountID + QLatin1Char('|') + messageID;
}

QList<MailMessage> UnreadStateReconciler::applyingPendingReads(QList<MailMessage> messages,
                                                               const QString &accountID,
                                                               QSet<QString> &pendingKeys)
{
    if (pendingKeys.isEmpty())
        return messages;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QString key = pendingReadKey(accountID, messages.at(i).id);
        const auto found = pendingKeys.constFind(key);
        if (found == pendingKeys.cend())
            continue;
        if (messages.at(i).isUnread)
            messages[i].isUnread = false; // the provider has not caught up yet
        else
            pendingKeys.erase(found);
    }
    return messages;
}

} // namespace pelmar
