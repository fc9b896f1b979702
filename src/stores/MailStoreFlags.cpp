// Read, unread and star: every in-memory copy and the counters change first, then the
// provider is asked, and a refusal puts the message's former state back.
#include "stores/MailStore.h"

#include "models/MailConversation.h"
#include "support/mailbox/PendingReadReconciliation.h"

#include <algorithm>

namespace pelmar {

namespace {

// The first copy of the message in a list, matched by account and id.
qsizetype indexOf(const QList<MailMessage> &list, const QString &messageID, const QString &accountID)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).id == messageID && list.at(i).accountID == accountID)
            return i;
    }
    return -1;
}

std::optional<MailMessage> firstCopy(const QList<MailMessage> &list, const QString &messageID)
{
    for (const MailMessage &message : list) {
        if (message.id == messageID)
            return message;
    }
    return std::nullopt;
}

} // namespace

void MailStore::writeToCacheLater(const QString &messageID, const QString &accountID)
{
    const std::optional<MailMessage> message = firstCopy(allCachedMessages(accountID), messageID);
    if (!message || !m_mailCache)
        return;
    const auto writing = [](QPointer<MailStore> store, MailMessage message) -> QCoro::Task<void> {
        if (!store || !store->m_mailCache)
            co_return;
        try {
            auto updating = store->m_mailCache->updateEverywhere(message);
            co_await updating;
        } catch (...) {
        }
    };
    startTask(writing(QPointer<MailStore>(this), *message));
}

void MailStore::patchMessageCopies(const QString &accountID, const std::function<bool(QList<MailMessage> &)> &patch)
{
    {
        MessageLists lists = m_messagesByAccount;
        auto it = lists.find(accountID);
        if (it != lists.end() && patch(it.value()))
            setMessagesByAccount(lists);
    }
    {
        MessageLists lists = m_sentMessagesByAccount;
        auto it = lists.find(accountID);
        if (it != lists.end() && patch(it.value()))
            setSentMessagesByAccount(lists);
    }
    {
        const QString prefix = accountID + QLatin1Char('|');
        const QList<QString> keys = m_messagesByMailboxKey.keys();
        for (const QString &key : keys) {
            if (!key.startsWith(prefix))
                continue;
            QList<MailMessage> list = m_messagesByMailboxKey.value(key);
            if (!patch(list))
                continue;
            MessageLists lists = m_messagesByMailboxKey;
            lists.insert(key, list);
            setMessagesByMailboxKey(lists);
        }
    }
    if (m_searchResults) {
        QList<MailMessage> results = *m_searchResults;
        if (patch(results))
            setSearchResults(results);
    }
    {
        QList<MailMessage> conversation = m_conversationMessages;
        if (patch(conversation))
            setConversationMessages(conversation);
    }
}

bool MailStore::updateUnreadState(bool isUnread, const QString &messageID, const QString &accountID)
{
    const QString id = messageID;
    const QString owner = accountID;
    // Step 1.
    const std::optional<MailMessage> previous = firstCopy(allCachedMessages(owner), id);

    // Step 2. Each list that holds a copy with the other flag is patched and stored once.
    bool changed = false;
    const bool summaryWasCurrent = summaryIsCurrent();
    patchMessageCopies(owner, [&](QList<MailMessage> &list) {
        const qsizetype at = indexOf(list, id, owner);
        if (at < 0 || list.at(at).isUnread == isUnread)
            return false;
        list[at].isUnread = isUnread;
        changed = true;
        return true;
    });
    // Opening a message lands here for each message of its conversation; the rows follow
    // the flag without being made again from every list each time.
    if (changed && summaryWasCurrent && previous)
        followUnreadChangeInSummary(owner, previous->threadID);

    // Step 3: fetched threads follow, but alone they are no change.
    for (auto entry = m_fullConversationCache.begin(); entry != m_fullConversationCache.end(); ++entry) {
        const qsizetype at = indexOf(entry.value().first, id, owner);
        if (at >= 0)
            entry.value().first[at].isUnread = isUnread;
    }

    // Step 4.
    if (!changed)
        return false;

    const bool flipped = previous && previous->isUnread != isUnread;
    const int delta = isUnread ? 1 : -1;

    // Step 5: label counters.
    if (flipped && m_labelsByAccount.contains(owner)) {
        QList<GmailLabel> labels = m_labelsByAccount.value(owner);
        bool labelsChanged = false;
        for (GmailLabel &label : labels) {
            if (label.messagesUnread && previous->labelIDs.contains(label.id)) {
                label.messagesUnread = std::max(0, *label.messagesUnread + delta);
                labelsChanged = true;
            }
        }
        if (labelsChanged) {
            QHash<QString, QList<GmailLabel>> all = m_labelsByAccount;
            all.insert(owner, labels);
            setLabelsByAccount(all);
        }
    }

    // Step 6: the account's counter.
    for (qsizetype i = 0; i < m_accounts.size(); ++i) {
        if (m_accounts.at(i).id != owner)
            continue;
        QList<MailAccount> accounts = m_accounts;
        MailAccount &account = accounts[i];
        if (account.provider != MailProvider::google) {
            account.unreadCount = MailConversation::unreadCount(m_messagesByAccount.value(owner));
        } else if (flipped && previous->labelIDs.contains(QStringLiteral("INBOX"))) {
            account.unreadCount = std::max(0, account.unreadCount + delta);
        }
        if (account.unreadCount != m_accounts.at(i).unreadCount)
            setAccounts(accounts);
        saveAccounts();
        break;
    }

    // Step 7.
    writeToCacheLater(id, owner);
    return true;
}

void MailStore::updateStarredState(bool isStarred, const QString &messageID, const QString &accountID)
{
    const QString id = messageID;
    const QString owner = accountID;
    patchMessageCopies(owner, [&](QList<MailMessage> &list) {
        const qsizetype at = indexOf(list, id, owner);
        if (at < 0)
            return false;
        list[at].isStarred = isStarred;
        return true;
    });
    writeToCacheLater(id, owner);
}

QList<QString> MailStore::optimisticallyMarkConversationAsRead(const MailMessage &message)
{
    const MailMessage focused = message;
    // Step 1: keyed by id, a later copy replacing an earlier one.
    QHash<QString, MailMessage> unread;
    // Read through a const list: a non-const one would copy the account's whole list.
    const QList<MailMessage> cached = allCachedMessages(focused.accountID);
    for (const MailMessage &candidate : cached) {
        if (candidate.threadID == focused.threadID && candidate.isUnread)
            unread.insert(candidate.id, candidate);
    }
    // Step 2.
    if (unread.isEmpty() && focused.isUnread)
        unread.insert(focused.id, focused);
    // Step 3.
    QList<QString> marked;
    for (auto it = unread.cbegin(); it != unread.cend(); ++it) {
        if (updateUnreadState(false, it.key(), focused.accountID)) {
            m_pendingReadMessageKeys.insert(UnreadStateReconciler::pendingReadKey(focused.accountID, it.key()));
            marked.append(it.key());
        }
    }
    return marked;
}

QCoro::Task<void> MailStore::markSelectedAsUnread()
{
    const QList<MailMessage> targets = messagesSelectedForAction();
    QSet<QString> touchedAccounts;
    for (const MailMessage &message : targets)
        touchedAccounts.insert(message.accountID);

    QPointer<MailStore> self(this);
    for (const MailMessage &message : targets) {
        const std::optional<MailAccount> owner = accountWithID(message.accountID);
        if (!owner)
            continue;
        m_pendingReadMessageKeys.remove(UnreadStateReconciler::pendingReadKey(owner->id, message.id));
        if (!updateUnreadState(true, message.id, owner->id))
            continue;
        auto marking = providerStep(
            *owner, [this, &message, &owner] { return m_gmail->markAsUnread(message.id, owner->id, m_lifetime.token()); },
            [this, &message, &owner] { updateUnreadState(false, message.id, owner->id); });
        co_await marking;
        if (!self)
            co_return;
    }
    for (const QString &accountID : std::as_const(touchedAccounts))
        scheduleCountRefresh(accountID);
}

QCoro::Task<void> MailStore::markAsUnread(MailMessage message)
{
    QPointer<MailStore> self(this);
    const std::optional<MailAccount> owner = accountWithID(message.accountID);
    if (owner) {
        m_pendingReadMessageKeys.remove(UnreadStateReconciler::pendingReadKey(owner->id, message.id));
        if (updateUnreadState(true, message.id, owner->id)) {
            auto marking = providerStep(
                *owner, [this, &message, &owner] { return m_gmail->markAsUnread(message.id, owner->id, m_lifetime.token()); },
                [this, &message, &owner] { updateUnreadState(false, message.id, owner->id); });
            co_await marking;
            if (!self)
                co_return;
        }
    }
    scheduleCountRefresh(message.accountID);
}

QCoro::Task<void> MailStore::markAsRead(MailMessage message, StopToken stop)
{
    if (stop.stopRequested())
        co_return;
    const std::optional<MailAccount> owner = accountWithID(message.accountID);
    if (!owner)
        co_return;
    const QList<QString> marked = optimisticallyMarkConversationAsRead(message);
    if (marked.isEmpty() || owner->isDemo)
        co_return;
    // Not tied to `stop`: once started, the provider hears about every message.
    auto confirming = confirmReads(marked, *owner);
    co_await confirming;
}

QCoro::Task<void> MailStore::toggleStar(std::optional<MailMessage> message)
{
    const QList<MailMessage> targets = message ? QList<MailMessage>{*message} : messagesSelectedForAction();
    if (targets.isEmpty())
        co_return;
    const bool starred = !std::all_of(targets.cbegin(), targets.cend(), [](const MailMessage &m) { return m.isStarred; });

    QPointer<MailStore> self(this);
    for (const MailMessage &target : targets) {
        const std::optional<MailAccount> owner = accountWithID(target.accountID);
        if (!owner)
            continue;
        const bool before = target.isStarred;
        updateStarredState(starred, target.id, owner->id);
        auto starring = providerStep(
            *owner,
            [this, starred, &target, &owner] { return m_gmail->setStarred(starred, target.id, owner->id, m_lifetime.token()); },
            [this, before, &target, &owner] { updateStarredState(before, target.id, owner->id); });
        co_await starring;
        if (!self)
            co_return;
    }
}

} // namespace pelmar
