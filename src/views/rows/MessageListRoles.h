// The named roles of the message list model: one per input of a message row, so the row
// delegate paints from the model alone and the model fills them from the store.
#pragma once

#include <QByteArray>
#include <QHash>
#include <Qt>

namespace pelmar {

enum MessageListRole : int {
    // pelmar::MailMessage, the whole message (for the row's actions).
    MessageRole = Qt::UserRole + 1,
    MessageIDRole,     // QString
    AccountIDRole,     // QString
    SenderRole,        // QString
    RecipientsRole,    // QStringList, the To addresses as stored (not Cc)
    SubjectRole,       // QString
    PreviewRole,       // QString
    ReceivedAtRole,    // QDateTime
    IsUnreadRole,      // bool
    IsStarredRole,     // bool
    MailboxRole,       // int, the MailboxKind being listed
    AccountNameRole,   // QString display name of the message's account; invalid when unknown
    ShowsAccountRole,  // bool, the unified inbox is shown
    PriorityRole,      // QString raw AIPriority ("high", "medium", "low"); invalid when none
};

// Role names for QAbstractItemModel::roleNames().
QHash<int, QByteArray> messageListRoleNames();

} // namespace pelmar
