// Names of the message list roles.
#include "views/rows/MessageListRoles.h"

namespace pelmar {

// Gives each MessageListRole value its name. The list is kept by hand, so a new role needs an
// entry here, and Qt's default names, such as "display", are not included.
QHash<int, QByteArray> messageListRoleNames()
{
    return {
        {MessageRole, "message"},
        {MessageIDRole, "messageID"},
        {AccountIDRole, "accountID"},
        {SenderRole, "sender"},
        {RecipientsRole, "recipients"},
        {SubjectRole, "subject"},
        {PreviewRole, "preview"},
        {ReceivedAtRole, "receivedAt"},
        {IsUnreadRole, "isUnread"},
        {IsStarredRole, "isStarred"},
        {MailboxRole, "mailbox"},
        {AccountNameRole, "accountName"},
        {ShowsAccountRole, "showsAccount"},
        {PriorityRole, "priority"},
    };
}

} // namespace pelmar
