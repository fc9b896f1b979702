// Snoozing inbox messages: archived at the provider, kept with their wake time in the
// saved snoozed list, and out of the inbox until the wake-up puts them back.
#include "stores/MailStore.h"

#include <QPointer>

namespace pelmar {

QCoro::Task<void> MailStore::snoozeSelected(Date until)
{
    if (m_selectedMailbox != MailboxKind::inbox)
        co_return;
    const QList<MailMessage> selection = messagesSelectedForAction();
    if (selection.isEmpty())
        co_return;
    setIsLoading(true);
    QPointer<MailStore> self(this);

    for (const MailMessage &message : selection) {
        const std::optional<MailAccount> owner = account(message);
        if (!owner)
            continue;
        if (!owner->isDemo) {
            try {
                auto archiving = m_gmail->archive(message.id, owner->id);
                co_await archiving;
            } catch (...) {
                if (!self)
                    co_return;
                setErrorMessage(userMessage(std::current_exception()));
                continue;
            }
            if (!self)
                co_return;
        }
        // One record per message: a second snooze replaces the first, at the end.
        const QString key = owner->id + QLatin1Char('|') + message.id;
        QList<SnoozedMessageRecord> records = m_snoozedMessages;
        records.removeIf([&key](const SnoozedMessageRecord &r) { return r.id() == key; });
        setSnoozedMessages(records);
        records.append(SnoozedMessageRecord{message, until});
        setSnoozedMessages(records);
        saveSnoozedMessages();
        removeLocally(message, owner->id, MailboxKind::inbox);
    }
    setIsLoading(false);
}

} // namespace pelmar
