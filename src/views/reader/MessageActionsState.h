// What the reader's action bar shows for a message in a mailbox, without widgets: titles,
// symbols, which controls are shown and enabled, and how the More menu ends.
#pragma once

#include "models/MailMessage.h"
#include "models/MailboxKind.h"

#include <QString>

namespace pelmar {

struct MessageActionsState
{
    QString readTitle;  // "Mark Read" / "Mark Unread"
    QString readSymbol;
    bool marksRead = false;
    bool showsNotSpam = false; // in place of "Archive"
    bool notSpamEnabled = false;
    bool archiveEnabled = false;
    bool trashEnabled = false;
    bool moreEnabled = false;
    bool recoverEnabled = false;
    QString starTitle;  // "Add Star" / "Remove Star"
    QString starSymbol;
    enum class MenuTail { notSpam, trash, moveToTrash };
    MenuTail menuTail = MenuTail::moveToTrash;

    // `composerOpen`: the store holds a compose mode.
    static MessageActionsState make(MailboxKind kind, bool isLoading, bool composerOpen, const MailMessage &message);
};

} // namespace pelmar
