// The store's local automation: snoozed messages woken when due, filter rules acting on new
// inbox mail, and the edits of the saved filter rules, smart folders and templates.
#include "stores/MailStore.h"

#include "support/ai/MailFilterQuery.h"

#include <QPointer>

#include <algorithm>

namespace pelmar {

namespace {

QString messageKey(const MailMessage &message)
{
    return message.accountID + QLatin1Char('|') + message.id;
}

} // namespace

// ---- Snooze wake-up ----------------------------------------------------------------------

QCoro::Task<void> MailStore::restoreDueSnoozedMessages(Date now)
{
    // Step 1: a snapshot; records snoozed meanwhile wait for the next pass.
    QList<SnoozedMessageRecord> due;
    for (const SnoozedMessageRecord &record : std::as_const(m_snoozedMessages)) {
        if (record.wakeDate <= now)
            due.append(record);
    }

    QPointer<MailStore> self(this);
    for (const SnoozedMessageRecord &record : std::as_const(due)) {
        // Step 2.1: a record whose account is gone stays snoozed.
        const std::optional<MailAccount> owner = account(record.message);
        if (!owner)
            continue;
        // Steps 2.2 and 2.3: a demo account has no server to ask. The message comes back
        // under the identifier the provider answers with.
        MailMessage woken = record.message;
        if (!owner->isDemo) {
            try {
                auto restoring = m_gmail->restoreToInbox(record.message.id, owner->id);
                const QString identifier = co_await restoring;
                woken = restoredAs(woken, identifier);
            } catch (...) {
                if (!self)
                    co_return;
                reportOperationError(std::current_exception(), QString());
                continue;
            }
            if (!self)
                co_return;
            // Removed while the provider worked: its inbox list and contact book stay gone
            // (its records went with it).
            if (!accountWithID(owner->id))
                continue;
        }

        // Step 2.4: the message as snoozed, on top of the inbox unless already there.
        QList<MailMessage> inbox = m_messagesByAccount.value(owner->id);
        const bool present = std::any_of(inbox.cbegin(), inbox.cend(), [&woken](const MailMessage &m) {
            return m.id == woken.id;
        });
        if (!present) {
            inbox.prepend(woken);
            setMessages(inbox, owner->id, MailboxKind::inbox);
        }

        // Step 2.5: re-read the list, which may have changed while the provider worked.
        const QString key = messageKey(record.message);
        QList<SnoozedMessageRecord> remaining = m_snoozedMessages;
        remaining.removeIf([&key](const SnoozedMessageRecord &r) { return messageKey(r.message) == key; });
        setSnoozedMessages(remaining);
    }

    // Step 3.
    if (!due.isEmpty())
        saveSnoozedMessages();
}

// ---- Filter rules --------------------------------------------------------------------------

QCoro::Task<void> MailStore::applyFilterRules(QList<MailMessage> messages, MailAccount account)
{
    if (account.isDemo)
        co_return;

    // The rules as they stood when the run began.
    const QList<MailFilterRule> rules = m_filterRules;
    QPointer<MailStore> self(this);
    for (const MailFilterRule &rule : rules) {
        if (!rule.isEnabled)
            continue;
        std::optional<GmailLabel> label;
        if (!rule.labelName.isEmpty()) {
            for (const GmailLabel &candidate : m_labelsByAccount.value(account.id)) {
                if (candidate.name.compare(rule.labelName, Qt::CaseInsensitive) == 0) {
                    label = candidate;
                    break;
                }
            }
        }
        const QString failurePrefix = QStringLiteral("Filter ") + rule.name + QStringLiteral(" failed: ");
        const MailFilterQuery query(rule.query);

        // Every message is tested, also one an earlier rule archived.
        for (const MailMessage &message : std::as_const(messages)) {
            if (!query.matches(message))
                continue;
            if (label) {
                try {
                    auto labelling = m_gmail->applyLabel(label->id, message.id, account.id);
                    co_await labelling;
                } catch (...) {
                    if (!self)
                        co_return;
                    // A message whose label failed is not archived either.
                    reportOperationError(std::current_exception(), failurePrefix);
                    continue;
                }
                if (!self)
                    co_return;
            }
            if (!rule.archivesMatches)
                continue;
            try {
                auto archiving = m_gmail->archive(message.id, account.id);
                co_await archiving;
            } catch (...) {
                if (!self)
                    co_return;
                reportOperationError(std::current_exception(), failurePrefix);
                continue;
            }
            if (!self)
                co_return;
            // The archived message leaves the inbox everywhere it shows: the list, the cache,
            // search results and the focus.
            removeLocally(message, account.id, MailboxKind::inbox);
        }
    }
}

// ---- Saved lists ---------------------------------------------------------------------------

void MailStore::addFilterRule(const QString &name, const QString &query, const QString &labelName,
                              bool archivesMatches)
{
    const QString trimmedName = name.trimmed();
    const QString trimmedQuery = query.trimmed();
    if (trimmedName.isEmpty() || trimmedQuery.isEmpty())
        return;
    MailFilterRule rule;
    rule.id = QUuid::createUuid();
    rule.name = trimmedName;
    rule.query = trimmedQuery;
    rule.labelName = labelName.trimmed();
    rule.archivesMatches = archivesMatches;
    rule.isEnabled = true;
    QList<MailFilterRule> rules = m_filterRules;
    rules.append(rule);
    setFilterRules(rules);
    savePowerUserData();
}

void MailStore::setFilterRule(const MailFilterRule &rule, bool enabled)
{
    QList<MailFilterRule> rules = m_filterRules;
    for (MailFilterRule &candidate : rules) {
        if (candidate.id == rule.id) {
            candidate.isEnabled = enabled;
            setFilterRules(rules);
            savePowerUserData();
            return;
        }
    }
}

void MailStore::deleteFilterRule(const MailFilterRule &rule)
{
    QList<MailFilterRule> rules = m_filterRules;
    rules.removeIf([&rule](const MailFilterRule &r) { return r.id == rule.id; });
    setFilterRules(rules);
    savePowerUserData();
}

void MailStore::addSmartFolder(const QString &name, const QString &query)
{
    const QString trimmedName = name.trimmed();
    const QString trimmedQuery = query.trimmed();
    if (trimmedName.isEmpty() || trimmedQuery.isEmpty())
        return;
    QList<SmartFolder> folders = m_smartFolders;
    SmartFolder folder;
    folder.id = QUuid::createUuid();
    folder.name = trimmedName;
    folder.query = trimmedQuery;
    folders.append(folder);
    setSmartFolders(folders);
    savePowerUserData();
}

void MailStore::deleteTemplate(const MailTemplate &mailTemplate)
{
    QList<MailTemplate> kept = m_templates;
    kept.removeIf([&mailTemplate](const MailTemplate &t) { return t.id == mailTemplate.id; });
    setTemplates(kept);
    savePowerUserData();
}

} // namespace pelmar
