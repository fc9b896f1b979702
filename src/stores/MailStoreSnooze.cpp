// Snoozing inbox messages: archived at the provider, kept with their wake time in the
// saved snoozed list, and out of the inbox until the wake-up puts them back.
#include "stores/MailStore.h"

namespace pelmar {

QCoro::Task<void> MailStore::snoozeSelected(Date until)
{
    return removeSelectionRemoteFirst(
        MailboxKind::inbox,
        [this](const MailMessage &message, const QString &accountID) { return m_gmail->archive(message.id, accountID); },
        false,
        [this, until](const MailMessage &message, const QString &accountID) {
            // One record per message: a second snooze replaces the first, at the end.
            const QString key = accountID + QLatin1Char('|') + message.id;
            QList<SnoozedMessageRecord> records = m_snoozedMessages;
            records.removeIf([&key](const SnoozedMessageRecord &r) { return r.id() == key; });
            setSnoozedMessages(records);
            records.append(SnoozedMessageRecord{message, until});
            setSnoozedMessages(records);
            saveSnoozedMessages();
        });
}

} // namespace pelmar
