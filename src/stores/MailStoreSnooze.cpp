// Snoozing inbox messages: archived at the provider, kept with their wake time in the
// saved snoozed list, and out of the inbox until the wake-up puts them back.
#include "stores/MailStore.h"

namespace pelmar {

namespace {

using CompletedCopies = std::shared_ptr<QHash<QString, MailMessage>>;

QString copyKey(const MailMessage &message, const QString &accountID) { return accountID + QLatin1Char('|') + message.id; }

} // namespace

QCoro::Task<void> MailStore::archiveForSnooze(MailMessage message, QString accountID,
                                              std::shared_ptr<QHash<QString, MailMessage>> completed)
{
    // The record keeps the message whole, as the list held it before its bodies stayed in
    // the cache: read it before the archive takes the message's cached row away.
    QPointer<MailStore> self(this);
    auto reading = withCachedBodies({message});
    const QList<MailMessage> whole = co_await reading;
    if (!self)
        co_return;
    if (!whole.isEmpty())
        completed->insert(copyKey(message, accountID), whole.first());
    auto archiving = m_gmail->archive(message.id, accountID);
    co_await archiving;
}

QCoro::Task<void> MailStore::snoozeSelected(Date until)
{
    const CompletedCopies completed = std::make_shared<QHash<QString, MailMessage>>();
    return removeSelectionRemoteFirst(
        MailboxKind::inbox,
        [this, completed](const MailMessage &message, const QString &accountID) {
            return archiveForSnooze(message, accountID, completed);
        },
        false,
        [this, until, completed](const MailMessage &message, const QString &accountID) {
            // One record per message: a second snooze replaces the first, at the end.
            const QString key = accountID + QLatin1Char('|') + message.id;
            QList<SnoozedMessageRecord> records = m_snoozedMessages;
            records.removeIf([&key](const SnoozedMessageRecord &r) { return r.id() == key; });
            setSnoozedMessages(records);
            records.append(SnoozedMessageRecord{completed->value(copyKey(message, accountID), message), until});
            setSnoozedMessages(records);
            saveSnoozedMessages();
        });
}

} // namespace pelmar
