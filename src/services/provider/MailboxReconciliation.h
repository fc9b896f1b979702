// What a provider says about messages already listed from one of its mailboxes: which
// are gone, and the read and star state of those it could check.
#pragma once

#include <QHash>
#include <QList>
#include <QString>

namespace pelmar {

struct MailboxReconciliation
{
    struct Flags
    {
        bool isUnread = false;
        bool isStarred = false;
        friend bool operator==(const Flags &, const Flags &) = default;
    };

    // Held ids the mailbox no longer holds (expunged, moved away, marked \Deleted).
    QList<QString> removedIDs;
    // Held ids still there, by id; an id in neither list was not checked.
    QHash<QString, Flags> flags;

    friend bool operator==(const MailboxReconciliation &, const MailboxReconciliation &) = default;
};

} // namespace pelmar
