// Where a message was listed when an action moved it away, so that undoing the action can
// put it back there rather than in the inbox.
#pragma once

#include "models/MailboxKind.h"

#include <QList>
#include <QString>

#include <optional>

namespace pelmar {

struct MessageOrigin
{
    MailboxKind mailbox = MailboxKind::inbox;
    // The user label or folder it was listed under, when one was shown.
    std::optional<QString> labelID;
    // The labels it carried, where labels are the places (Gmail).
    QList<QString> labelIDs;

    friend bool operator==(const MessageOrigin &, const MessageOrigin &) = default;
};

} // namespace pelmar
