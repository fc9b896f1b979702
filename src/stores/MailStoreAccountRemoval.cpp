// Disconnecting an account (its secrets, lists, cached rows and records), renaming it, and
// the signature preferences kept per account or sending identity.
#include "stores/MailStore.h"

#include "platform/JsonCodec.h"
#include "platform/UserDefaults.h"

#include <QPointer>

namespace pelmar {

// Deletes the stored secrets of one account and returns the error text on failure, or nothing on
// success. Because everything thrown is caught here, removeSelectedAccount can await it without
// its own try; it ignores the returned text.
QCoro::Task<std::optional<QString>> MailStore::removeAccountSecrets(MailAccount account)
{
    // Failures are not the user's concern here: the account goes in any case.
    try {
        // IMAP and Yahoo accounts keep their secrets in the IMAP credential store and also have a
        // configuration entry to drop; all other providers use the keychain.
        if (account.provider == MailProvider::imap || account.provider == MailProvider::yahoo) {
            auto removing = m_imapCredentials.remove(account.id);
            co_await removing;
            m_imapConfigurations.remove(account.id);
        } else {
            auto removing = m_keychain.remove(account.id);
            co_await removing;
        }
    } catch (...) {
        co_return userMessage(std::current_exception());
    }
    co_return std::nullopt;
}

// Removes the selected account from all lists in one run without a co_await, then waits for the
// writes at the end. Other code therefore cannot resume halfway and find the account gone from one
// list but present in another.
QCoro::Task<void> MailStore::removeSelectedAccount()
{
    // Step 1.
    const std::optional<MailAccount> account = selectedAccount();
    if (!account)
        co_return;
    // Copied because every later step filters by this ID, long after the account has left
    // m_accounts.
    const QString id = account->id;
    // The separator is part of the prefix so that an ID that merely begins the same is spared:
    // removing "a1" drops "a1|INBOX" but keeps "a12|INBOX".
    const QString prefix = id + QLatin1Char('|');
    QPointer<MailStore> self(this);

    // Step 2: started now, awaited at the end; the store forgets the account meanwhile.
    std::optional<QCoro::Task<std::optional<QString>>> secrets;
    // A QCoro task starts running as soon as it is created, so the deletion is under way from
    // here. Demo accounts skip it, leaving the optional empty.
    if (!account->isDemo)
        secrets.emplace(removeAccountSecrets(*account));
    if (!self)
        co_return;

    // Step 3.
    QList<MailAccount> accounts = m_accounts;
    accounts.removeIf([&id](const MailAccount &a) { return a.id == id; });
    setAccounts(accounts);

    // Step 4.
    MessageLists inbox = m_messagesByAccount;
    inbox.remove(id);
    setMessagesByAccount(inbox);
    MessageLists sent = m_sentMessagesByAccount;
    sent.remove(id);
    setSentMessagesByAccount(sent);
    MessageLists byKey = m_messagesByMailboxKey;
    byKey.removeIf([&prefix](const MessageLists::iterator &it) { return it.key().startsWith(prefix); });
    setMessagesByMailboxKey(byKey);

    // Step 5.
    if (m_mailCache) {
        // The lambda captures nothing and takes the pointer and ID as parameters. Parameters are
        // kept in the coroutine's frame, while captures would die with the temporary lambda at the
        // first suspension. A cache failure is swallowed and does not hold up the removal.
        startTask([](QPointer<MailStore> store, QString id) -> QCoro::Task<void> {
            if (!store || !store->mailCache())
                co_return;
            try {
                auto removing = store->mailCache()->removeAccount(id);
                co_await removing;
            } catch (...) {
            }
        }(self, id));
    }

    // Step 6.
    QHash<QString, qint64> counts = m_sentCountsByAccount;
    counts.remove(id);
    setSentCountsByAccount(counts);
    QMap<QString, QList<MailContact>> contacts = m_contactsByAccount;
    contacts.remove(id);
    setContactsByAccount(contacts);
    QHash<QString, QList<GmailLabel>> labels = m_labelsByAccount;
    labels.remove(id);
    setLabelsByAccount(labels);

    // Step 7.
    QList<SnoozedMessageRecord> snoozed = m_snoozedMessages;
    snoozed.removeIf([&id](const SnoozedMessageRecord &r) { return r.message.accountID == id; });
    setSnoozedMessages(snoozed);
    saveSnoozedMessages();

    // Steps 8 and 9.
    QList<MailDraft> drafts = m_drafts;
    drafts.removeIf([&id](const MailDraft &d) { return d.accountID == id; });
    setDrafts(drafts);
    QList<ScheduledMessage> scheduled = m_scheduledMessages;
    scheduled.removeIf([&id](const ScheduledMessage &m) { return m.accountID == id; });
    setScheduledMessages(scheduled);

    // Step 10: the write takes the queue as it is now.
    QList<PendingSend> pending = m_pendingSends;
    pending.removeIf([&id](const PendingSend &p) { return p.accountID == id; });
    setPendingSends(pending);
    auto pendingWrite = persistPendingSends();

    // Step 11.
    QList<FollowUpReminder> reminders = m_followUpReminders;
    reminders.removeIf([&id](const FollowUpReminder &r) { return r.message.accountID == id; });
    setFollowUpReminders(reminders);
    savePowerUserData();

    // Steps 12 to 14.
    auto draftsWrite = persistDrafts();
    saveContacts();
    // Uses the already shortened list: the first remaining account becomes selected, or none when
    // the last one was removed.
    selectAccount(m_accounts.isEmpty() ? std::nullopt : std::optional<QString>(m_accounts.first().id));
    saveAccounts();

    co_await pendingWrite;
    // Each wait can outlast the store, so the check is repeated after both.
    if (!self)
        co_return;
    co_await draftsWrite;
    if (!self)
        co_return;
    if (secrets)
        co_await *secrets;
}

// Returns false, with nothing changed or saved, for a blank name, an unknown ID or a demo account.
// Surrounding spaces are dropped, so " Work " is stored as "Work".
bool MailStore::renameAccount(const QString &accountID, const QString &displayName)
{
    const QString trimmed = displayName.trimmed();
    if (trimmed.isEmpty())
        return false;
    QList<MailAccount> accounts = m_accounts;
    for (MailAccount &account : accounts) {
        if (account.id == accountID && !account.isDemo) {
            account.displayName = trimmed;
            // The edit was made on a copy and takes effect only through the setter; the save
            // follows so that it writes the new name.
            setAccounts(accounts);
            saveAccounts();
            return true;
        }
    }
    return false;
}

// Never fails and adds nothing to the map: a key without an entry yields an enabled preference
// with no text.
SignaturePreference MailStore::signaturePreference(const QString &key) const
{
    const auto found = m_signaturePreferences.constFind(key);
    if (found != m_signaturePreferences.cend())
        return found.value();
    SignaturePreference preference;
    preference.text = QString();
    preference.isEnabled = true;
    return preference;
}

// Writes the whole map with the new entry replacing any earlier one under the key. A refused write
// and an exception from encoding both give false and leave the preferences in memory as they were.
bool MailStore::setSignaturePreference(const SignaturePreference &preference, const QString &key)
{
    QMap<QString, SignaturePreference> preferences = m_signaturePreferences;
    preferences.insert(key, preference);
    // Published only once written: a signature shown as saved must survive a restart.
    try {
        if (!m_defaults.setData(m_signaturesKey, json::encode(preferences)))
            return false;
    } catch (...) {
        return false;
    }
    setSignaturePreferences(preferences);
    return true;
}

} // namespace pelmar
