// The store's persisted settings and records: the readers run at start, the savers of the
// accounts, AI settings, pending sends and small records, and the AI usage month.
#include "stores/MailStore.h"

#include "platform/Logging.h"
#include "platform/UserDefaults.h"
#include "stores/AIPreferences.h"
#include "support/mailbox/DemoContent.h"
#include "support/mime/MailContactParser.h"
#include "support/files/PersistenceFile.h"

#include <QCollator>
#include <QFile>

#include <algorithm>

namespace pelmar {

namespace {

// A missing or undecodable value gives nothing and is left where it is.
template <class T>
std::optional<T> readValue(const UserDefaults &defaults, const QString &key)
{
    const std::optional<QByteArray> data = defaults.data(key);
    if (!data)
        return std::nullopt;
    // Only Error is taken as undecodable; any other exception goes on to the caller.
    try {
        return json::decode<T>(*data);
    } catch (const Error &) {
        return std::nullopt;
    }
}

// A value that cannot be encoded is skipped without a message.
template <class T>
void writeValue(UserDefaults &defaults, const QString &key, const T &value)
{
    // Encoding is finished before the settings are touched, so a failure leaves the former value
    // in place.
    QByteArray data;
    try {
        data = json::encode(value);
    } catch (const Error &) {
        return;
    }
    defaults.setData(key, data);
}

// Ascending by the key, with equal keys left in their stored order. Used with dates, it puts the
// entry due first at the front.
template <class T, class Key>
void stableSortBy(QList<T> &list, Key key)
{
    std::stable_sort(list.begin(), list.end(), [&key](const T &a, const T &b) { return key(a) < key(b); });
}

// The first four folders get fresh identifiers on each call, so they keep them across starts only
// once the list has been stored.
QList<SmartFolder> defaultSmartFolders()
{
    return {
        SmartFolder{QUuid::createUuid(), QStringLiteral("Unread"), QStringLiteral("is:unread")},
        SmartFolder{QUuid::createUuid(), QStringLiteral("Attachments"), QStringLiteral("has:attachment")},
        SmartFolder{QUuid::createUuid(), QStringLiteral("Starred"), QStringLiteral("is:starred")},
        SmartFolder{QUuid::createUuid(), QStringLiteral("Last 7 Days"), QStringLiteral("newer_than:7d")},
        SmartFolder::linkedinNotifications(),
    };
}

// Carries what a file reader found from the worker back to the store, with a failure as text
// instead of an exception. Each reader fills only its own list.
struct LoadedList
{
    // Filled in for pending sends only, where it decides whether the older list may still be taken
    // over.
    bool fileExisted = false;
    QList<PendingSend> sends;
    QList<MailDraft> drafts;
    std::optional<QString> problem;
};

} // namespace

// ---- Readers --------------------------------------------------------------------------

void MailStore::loadAccounts()
{
    const std::optional<QList<MailAccount>> stored = readValue<QList<MailAccount>>(m_defaults, m_accountsKey);
    if (stored && !stored->isEmpty()) {
        // The order is applied before the first account is picked, since that one becomes the
        // selected account.
        setAccounts(m_preferenceSync.applyOrder(*stored));
        setSelectedAccountID(m_accounts.first().id);
        // One account opens its own inbox; from two on the unified inbox is selected.
        setIsUnifiedInboxSelected(m_accounts.size() >= 2);
        return;
    }
    // Nothing usable stored: the demo account with its messages, nothing written.
    const MailAccount &demo = DemoContent::account();
    const QList<MailMessage> &demoMessages = DemoContent::messages();
    setAccounts({demo});
    MessageLists inboxes = m_messagesByAccount;
    inboxes.insert(demo.id, demoMessages);
    setMessagesByAccount(inboxes);
    setSelectedAccountID(demo.id);
    // first() must not be called on an empty list, so without messages the focus, the marks and
    // the conversation are cleared instead.
    if (demoMessages.isEmpty()) {
        setSelectedMessageID(std::nullopt);
        setSelectedMessageIDs({});
        setConversationMessages({});
    } else {
        const MessageKey first = MessageKey::of(demoMessages.first());
        setSelectedMessageID(first);
        setSelectedMessageIDs({first});
        setConversationMessages({demoMessages.first()});
    }
}

void MailStore::loadSignatures()
{
    if (auto stored = readValue<QMap<QString, SignaturePreference>>(m_defaults, m_signaturesKey))
        setSignaturePreferences(*stored);
}

// Names are cleaned again at each load, in memory only; the stored books are not rewritten here.
void MailStore::loadContacts()
{
    auto stored = readValue<QMap<QString, QList<MailContact>>>(m_defaults, m_contactsKey);
    if (!stored)
        return;
    for (QList<MailContact> &book : *stored) {
        for (MailContact &contact : book)
            contact.name = MailContactParser::cleanedName(contact.name);
    }
    setContactsByAccount(*stored);
}

// Sorted by wake time, so the record to wake first leads the list.
void MailStore::loadSnoozedMessages()
{
    auto stored = readValue<QList<SnoozedMessageRecord>>(m_defaults, m_snoozedKey);
    if (!stored)
        return;
    stableSortBy(*stored, [](const SnoozedMessageRecord &r) { return r.wakeDate; });
    setSnoozedMessages(*stored);
}

// Each list is read on its own: one that is missing or undecodable leaves its field as it was and
// does not stop the next. Only the smart folders have defaults to fall back on.
void MailStore::loadPowerUserData()
{
    if (auto scheduled = readValue<QList<ScheduledMessage>>(m_defaults, m_scheduledKey)) {
        stableSortBy(*scheduled, [](const ScheduledMessage &m) { return m.sendAt; });
        setScheduledMessages(*scheduled);
    }
    if (auto templates = readValue<QList<MailTemplate>>(m_defaults, m_templatesKey)) {
        // Names are compared by locale rules and without regard to case; names that compare equal
        // keep their stored order.
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(templates->begin(), templates->end(), [&collator](const MailTemplate &a, const MailTemplate &b) {
            return collator.compare(a.name, b.name) < 0;
        });
        setTemplates(*templates);
    }
    {
        std::optional<QList<SmartFolder>> folders = readValue<QList<SmartFolder>>(m_defaults, m_smartFoldersKey);
        // An empty stored list counts as none, so the defaults come back at the next start after
        // the last folder is gone.
        QList<SmartFolder> list = folders && !folders->isEmpty() ? *folders : defaultSmartFolders();
        const QUuid presetID = SmartFolder::linkedinNotifications().id;
        const bool hasPreset = std::any_of(list.cbegin(), list.cend(),
                                           [&presetID](const SmartFolder &f) { return f.id == presetID; });
        // A stored list without the preset gets it at its end and is written at once. The check
        // goes by identifier, so a renamed preset is not added twice.
        if (!hasPreset) {
            list.append(SmartFolder::linkedinNotifications());
            writeValue(m_defaults, m_smartFoldersKey, list);
        }
        setSmartFolders(list);
    }
    if (auto reminders = readValue<QList<FollowUpReminder>>(m_defaults, m_followUpsKey)) {
        stableSortBy(*reminders, [](const FollowUpReminder &r) { return r.remindAt; });
        setFollowUpReminders(*reminders);
    }
    if (auto rules = readValue<QList<MailFilterRule>>(m_defaults, m_filterRulesKey))
        setFilterRules(*rules);
}

// A missing value reads as 0. A number that is not among the offered options is ignored and leaves
// the current delay alone.
void MailStore::applyStoredUndoSendDelay()
{
    const qint64 stored = m_defaults.integer(m_undoSendDelayKey).value_or(0);
    if (undoSendDelayOptions.contains(stored))
        setUndoSendDelaySeconds(stored);
}

void MailStore::loadAIPreferences()
{
    // Loading takes the stored values as they are and writes nothing back.
    if (auto preferences = readValue<AIPreferences>(m_defaults, m_aiPreferencesKey)) {
        // All three fields are assigned before the first signal, so a slot that reads another of
        // them does not meet its old value.
        m_aiModel = preferences->model;
        m_aiMonthlyRequestLimit = preferences->monthlyRequestLimit;
        m_aiAutomaticTriage = preferences->automaticTriage;
        emit aiModelChanged();
        emit aiMonthlyRequestLimitChanged();
        emit aiAutomaticTriageChanged();
    }
    if (auto usage = readValue<AIMonthlyUsage>(m_defaults, m_aiUsageKey)) {
        setAiUsage(*usage);
        // Usage stored in another month must not count against this one, so it is replaced by
        // zeros straight after loading.
        rolloverAIUsageIfNeeded();
    }
    if (auto insights = readValue<QMap<QString, AIMessageInsights>>(m_defaults, m_aiInsightsKey))
        setAiInsightsByConversation(*insights);
}

// Fills the pending list from its file and, only if that gives nothing, from the older list in the
// settings. The lambda works on its own copy of the persistence object and does not touch the
// store from the worker.
QCoro::Task<void> MailStore::loadPendingSends()
{
    // The file is read (and a bad one set aside) off the GUI thread.
    auto reading = m_fileWorker.run([persistence = m_pendingSendPersistence] {
        LoadedList loaded;
        // Asked before load(), because loading may set a bad file aside and the answer would then
        // be different.
        loaded.fileExisted = QFile::exists(persistence.fileURL.toLocalFile());
        try {
            loaded.sends = persistence.load();
        } catch (const Error &error) {
            loaded.problem = error.message();
            // An unreadable file is treated as absent, which leaves the way open for the older
            // list further down.
            loaded.fileExisted = false;
        }
        return loaded;
    });
    LoadedList loaded = co_await reading;
    if (loaded.problem)
        setErrorMessage(loaded.problem);
    stableSortBy(loaded.sends, [](const PendingSend &s) { return s.sendAt; });
    // Marked before the list is published, so nobody sees an interrupted delivery as an ordinary
    // pending one.
    markInterruptedDeliveries(loaded.sends);
    setPendingSends(loaded.sends);
    // Sends from the file take precedence over the older list, which is not even read in that
    // case.
    if (!m_pendingSends.isEmpty())
        co_return;

    const QString legacyKey = QStringLiteral("pendingSends.v1");
    if (loaded.fileExisted) {
        // The file exists, so the older list was moved into it before: an emptied file
        // never brings the older list back.
        m_defaults.remove(legacyKey);
        co_return;
    }
    std::optional<QList<PendingSend>> legacy = readValue<QList<PendingSend>>(m_defaults, legacyKey);
    if (!legacy)
        co_return;
    stableSortBy(*legacy, [](const PendingSend &s) { return s.sendAt; });
    // Must come before persistPendingSends(), which writes what m_pendingSends holds.
    setPendingSends(*legacy);
    auto writing = persistPendingSends();
    // The older key goes only once the file holds its list.
    if (co_await writing)
        m_defaults.remove(legacyKey);
}

// Reads the drafts on the worker and sorts them by last change, newest first, the reverse of the
// pending sends. After a failed load the message is shown and the list is set empty.
QCoro::Task<void> MailStore::loadDrafts()
{
    auto reading = m_fileWorker.run([persistence = m_draftPersistence] {
        LoadedList loaded;
        try {
            loaded.drafts = persistence.load();
        } catch (const Error &error) {
            loaded.problem = error.message();
        }
        return loaded;
    });
    LoadedList loaded = co_await reading;
    if (loaded.problem)
        setErrorMessage(loaded.problem);
    std::stable_sort(loaded.drafts.begin(), loaded.drafts.end(),
                     [](const MailDraft &a, const MailDraft &b) { return a.updatedAt > b.updatedAt; });
    setDrafts(loaded.drafts);
}

// ---- Savers ---------------------------------------------------------------------------

void MailStore::saveAccountsSoon()
{
    // Created on first use and owned by the store, which deletes it as its parent.
    if (!m_accountsSaveTimer) {
        m_accountsSaveTimer = new QTimer(this);
        m_accountsSaveTimer->setSingleShot(true);
        m_accountsSaveTimer->setInterval(1000);
        connect(m_accountsSaveTimer, &QTimer::timeout, this, &MailStore::saveAccounts);
    }
    // A running timer is not restarted, so a steady stream of changes cannot put the save off.
    // Calls at 0, 400 and 900 ms lead to one save at about 1000 ms.
    if (!m_accountsSaveTimer->isActive())
        m_accountsSaveTimer->start();
}

// Stores the accounts without the demo one, then their order. It can be called directly as well as
// by the timer.
void MailStore::saveAccounts()
{
    // This save already covers the changes a waiting timer was started for.
    if (m_accountsSaveTimer)
        m_accountsSaveTimer->stop();
    QList<MailAccount> stored;
    for (const MailAccount &account : std::as_const(m_accounts)) {
        if (!account.isDemo)
            stored.append(account);
    }
    // Every read mark saves the accounts; the settings file is rewritten (on the GUI
    // thread) only when what it holds differs.
    if (stored.isEmpty()) {
        // With the key gone the next loadAccounts() finds nothing stored and shows the demo
        // account.
        m_defaults.remove(m_accountsKey);
    } else {
        const std::optional<QByteArray> current = m_defaults.data(m_accountsKey);
        bool same = false;
        // If encoding fails, same stays false and writeValue() meets the same failure, so the
        // stored accounts remain as they were.
        try {
            same = current && *current == json::encode(stored);
        } catch (const Error &) {
        }
        if (!same)
            writeValue(m_defaults, m_accountsKey, stored);
    }
    m_preferenceSync.saveOrder(stored);
}

void MailStore::saveAIPreferences()
{
    // The limit is raised to 1 only in the stored copy: a field of 0 is saved as 1 and comes back
    // as 1 at the next load, while the field itself is unchanged until then.
    const AIPreferences preferences{m_aiModel, std::max<qint64>(m_aiMonthlyRequestLimit, 1), m_aiAutomaticTriage};
    writeValue(m_defaults, m_aiPreferencesKey, preferences);
    writeValue(m_defaults, m_aiUsageKey, m_aiUsage);
}

// Writes a copy of the list as it is when the write is requested; later changes need another call.
// The result tells the caller whether the file now holds that copy, and a failure is also shown to
// the user.
QCoro::Task<bool> MailStore::persistPendingSends()
{
    auto writing = m_fileWorker.run([persistence = m_pendingSendPersistence, sends = m_pendingSends] {
        // Failures are turned into text on the worker, so awaiting the result gives either
        // nothing, meaning success, or a message to show.
        try {
            persistence.save(sends);
            return std::optional<QString>();
        } catch (const Error &error) {
            return std::optional<QString>(error.message());
        } catch (...) {
            return std::optional<QString>(userMessage(std::current_exception()));
        }
    });
    const std::optional<QString> failure = co_await writing;
    if (!failure)
        co_return true;
    setErrorMessage(QStringLiteral("Pelmar could not save the pending message securely: ") + *failure);
    co_return false;
}

void MailStore::saveSnoozedMessages()
{
    if (m_snoozedMessages.isEmpty())
        m_defaults.remove(m_snoozedKey);
    else
        writeValue(m_defaults, m_snoozedKey, m_snoozedMessages);
}

// Writes all five lists whichever one changed. It reads the fields, so the new list must be set
// before the call.
void MailStore::savePowerUserData()
{
    writeValue(m_defaults, m_scheduledKey, m_scheduledMessages);
    writeValue(m_defaults, m_templatesKey, m_templates);
    writeValue(m_defaults, m_smartFoldersKey, m_smartFolders);
    writeValue(m_defaults, m_followUpsKey, m_followUpReminders);
    writeValue(m_defaults, m_filterRulesKey, m_filterRules);
}

void MailStore::saveAIInsights()
{
    if (m_aiInsightsByConversation.isEmpty())
        m_defaults.remove(m_aiInsightsKey);
    else
        writeValue(m_defaults, m_aiInsightsKey, m_aiInsightsByConversation);
}

void MailStore::cancelScheduledMessage(const ScheduledMessage &message)
{
    QList<ScheduledMessage> kept = m_scheduledMessages;
    kept.removeIf([&message](const ScheduledMessage &m) { return m.id == message.id; });
    setScheduledMessages(kept);
    savePowerUserData();
}

// A reminder is identified by account and message, for example "acc1|m7", so every reminder on
// that message goes.
void MailStore::cancelFollowUp(const FollowUpReminder &reminder)
{
    const QString key = reminder.message.accountID + QLatin1Char('|') + reminder.message.id;
    QList<FollowUpReminder> kept = m_followUpReminders;
    kept.removeIf([&key](const FollowUpReminder &r) {
        return r.message.accountID + QLatin1Char('|') + r.message.id == key;
    });
    setFollowUpReminders(kept);
    savePowerUserData();
}

// ---- AI usage month -------------------------------------------------------------------

QString MailStore::currentMonthKey(Date date)
{
    // The user's calendar month: the local date of that instant.
    const QDate local = date.toQDateTime().toLocalTime().date();
    // March 2025 gives "2025-03".
    return QString::asprintf("%04d-%02d", local.year(), local.month());
}

// Any difference starts a new count, so a clock set back to an earlier month resets it too.
void MailStore::rolloverAIUsageIfNeeded()
{
    const QString month = currentMonthKey(m_clock.now());
    if (m_aiUsage.monthKey != month)
        setAiUsage(AIMonthlyUsage{month, 0, 0, 0, 0.0});
}

// Adds one request's figures to the current month and saves. The month inside the request is not
// used.
void MailStore::recordAIUsage(const AIMonthlyUsage &request)
{
    // Must come first: with 40 requests stored for 2025-03, a request in April has to give 1 for
    // 2025-04, not 41.
    rolloverAIUsageIfNeeded();
    AIMonthlyUsage usage = m_aiUsage;
    usage.requests += request.requests;
    usage.inputTokens += request.inputTokens;
    usage.outputTokens += request.outputTokens;
    usage.estimatedCost += request.estimatedCost;
    setAiUsage(usage);
    saveAIPreferences();
}

} // namespace pelmar
