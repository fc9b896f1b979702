// The action bar's control states.
#include "views/reader/MessageActionsState.h"

namespace pelmar {

// Works out what the action bar shows from the mailbox kind, two flags and the message, keeping
// nothing between calls. The mailbox kind picks the controls and the menu ending, loading disables
// the store actions on the bar, and the message's flags choose titles and symbols.
MessageActionsState MessageActionsState::make(MailboxKind kind, bool isLoading, bool composerOpen,
                                              const MailMessage &message)
{
    MessageActionsState s;
    s.marksRead = message.isUnread;
    s.readTitle = message.isUnread ? QStringLiteral("Mark Read") : QStringLiteral("Mark Unread");
    s.readSymbol = message.isUnread ? QStringLiteral("envelope.open") : QStringLiteral("envelope.badge");
    s.showsNotSpam = kind == MailboxKind::spam;
    s.notSpamEnabled = !isLoading;
    s.archiveEnabled = kind == MailboxKind::inbox && !isLoading;
    s.trashEnabled = kind != MailboxKind::trash && !isLoading;
    s.moreEnabled = !isLoading;
    // Depends on the composer alone; loading blocks it only indirectly, by disabling the More
    // button.
    s.recoverEnabled = !composerOpen;
    s.starTitle = message.isStarred ? QStringLiteral("Remove Star") : QStringLiteral("Add Star");
    s.starSymbol = message.isStarred ? QStringLiteral("star.slash") : QStringLiteral("star");
    // Kinds other than spam and trash fall through to moveToTrash.
    s.menuTail = kind == MailboxKind::spam    ? MenuTail::notSpam
                 : kind == MailboxKind::trash ? MenuTail::trash
                                              : MenuTail::moveToTrash;
    return s;
}

} // namespace pelmar
