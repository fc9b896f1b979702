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

} // namespace

void MailStore::writeToCacheLater(const QString &messageID, const QString &accountID)
{
    const std::optional<MailMessage> message = firstCachedCopy(accountID, messageID);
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

std::optional<MailMessage> MailStore::firstCachedCopy(const QString &accountID, const QString &messageID) const
{
    std::optional<MailMessage> found;
    visitCachedMessages(accountID, [&](const MailMessage &message) {
        if (message.id != messageID)
            return false;
        found = message;
        return true;
    });
    return found;
}

void MailStore::patchMessageCopies(const QString &accountID, const std::function<bool(QList<MailMessage> &)> &patch)
{
    // Lists are patched where they lie: a copy of a list first would copy every message of
    // the account for one flag, on every click that opens a message.
    if (const auto it = m_messagesByAccount.constFind(accountID); it != m_messagesByAccount.cend()) {
        if (patch(m_messagesByAccount[accountID])) {
            emit messagesByAccountChanged();
            messageListDidChange();
        }
    }
    if (const auto it = m_sentMessagesByAccount.constFind(accountID); it != m_sentMessagesByAccount.cend()) {
        if (patch(m_sentMessagesByAccount[accountID])) {
            emit sentMessagesByAccountChanged();
            messageListDidChange();
        }
    }
    {
        const QString prefix = accountID + QLatin1Char('|');
        const QList<QString> keys = m_messagesByMailboxKey.keys();
        bool changed = false;
        for (const QString &key : keys) {
            if (key.startsWith(prefix) && patch(m_messagesByMailboxKey[key]))
                changed = true;
        }
        if (changed) {
            emit messagesByMailboxKeyChanged();
            messageListDidChange();
        }
    }
    if (m_searchResults && patch(*m_searchResults)) {
        emit searchResultsChanged();
        messageListDidChange();
    }
    if (patch(m_conversationMessages))
        emit conversationMessagesChanged();
}

bool MailStore::updateUnreadState(bool isUnread, const QString &messageID, const QString &accountID)
{
    return !updateUnreadStates(isUnread, {messageID}, accountID).isEmpty();
}

QSet<QString> MailStore::updateUnreadStates(bool isUnread, const QList<QString> &messageIDs, const QString &accountID)
{
    const QString owner = accountID;
    // Step 1.
    QHash<QString, MailMessage> previous;
    for (const QString &id : messageIDs) {
        if (std::optional<MailMessage> copy = firstCachedCopy(owner, id))
            previous.insert(id, *copy);
    }

    // Step 2. Each list that holds a copy with the other flag is patched and stored once,
    // for every message of the set together: opening a conversation marks all of its
    // messages at once.
    QSet<QString> changed;
    const bool summaryWasCurrent = summaryIsCurrent();
    patchMessageCopies(owner, [&](QList<MailMessage> &list) {
        bool patched = false;
        for (const QString &id : messageIDs) {
            const qsizetype at = indexOf(list, id, owner);
            if (at < 0 || list.at(at).isUnread == isUnread)
                continue;
            list[at].isUnread = isUnread;
            changed.insert(id);
            patched = true;
        }
        return patched;
    });
    // The rows follow the flag without being made again from every list.
    if (summaryWasCurrent) {
        QSet<QString> threads;
        for (const QString &id : std::as_const(changed)) {
            if (const auto it = previous.constFind(id); it != previous.cend())
                threads.insert(it->threadID);
        }
        for (const QString &thread : std::as_const(threads))
            followUnreadChangeInSummary(owner, thread);
    }

    // Step 3: fetched threads follow, but alone they are no change.
    for (auto entry = m_fullConversationCache.begin(); entry != m_fullConversationCache.end(); ++entry) {
        for (const QString &id : messageIDs) {
            const qsizetype at = indexOf(entry.value().first, id, owner);
            if (at >= 0)
                entry.value().first[at].isUnread = isUnread;
        }
    }

    // Step 4.
    if (changed.isEmpty())
        return changed;

    const int delta = isUnread ? 1 : -1;
    QList<MailMessage> flipped;
    for (const QString &id : messageIDs) {
        const auto it = previous.constFind(id);
        if (changed.contains(id) && it != previous.cend() && it->isUnread != isUnread)
            flipped.append(*it);
    }

    // Step 5: label counters.
    if (!flipped.isEmpty() && m_labelsByAccount.contains(owner)) {
        QList<GmailLabel> labels = m_labelsByAccount.value(owner);
        bool labelsChanged = false;
        for (GmailLabel &label : labels) {
            for (const MailMessage &message : std::as_const(flipped)) {
                if (label.messagesUnread && message.labelIDs.contains(label.id)) {
                    label.messagesUnread = std::max(0, *label.messagesUnread + delta);
                    labelsChanged = true;
                }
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
        } else {
            for (const MailMessage &message : std::as_const(flipped)) {
                if (message.labelIDs.contains(QStringLiteral("INBOX")))
                    account.unreadCount = std::max(0, account.unreadCount + delta);
            }
        }
        if (account.unreadCount != m_accounts.at(i).unreadCount) {
            setAccounts(accounts);
            saveAccountsSoon();
        }
        break;
    }

    // Step 7.
    for (const QString &id : messageIDs) {
        if (changed.contains(id))
            writeToCacheLater(id, owner);
    }
    return changed;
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
    visitCachedMessages(focused.accountID, [&](const MailMessage &candidate) {
        if (candidate.threadID == focused.threadID && candidate.isUnread)
            unread.insert(candidate.id, candidate);
        return false;
    });
    // Step 2.
    if (unread.isEmpty() && focused.isUnread)
        unread.insert(focused.id, focused);
    // Step 3.
    const QList<QString> ids = unread.keys();
    const QSet<QString> changed = updateUnreadStates(false, ids, focused.accountID);
    QList<QString> marked;
    for (const QString &id : ids) {
        if (changed.contains(id)) {
            m_pendingReadMessageKeys.insert(UnreadStateReconciler::pendingReadKey(focused.accountID, id));
            marked.append(id);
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
