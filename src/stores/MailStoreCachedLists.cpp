// Filling the remote mailbox lists from the cache at start, and the one place a mailbox
// kind's list is stored (with the unread sync and contact learning that follow a store).
#include "stores/MailStore.h"

#include <QElapsedTimer>
#include <qcoro/qcorotimer.h>

#include <chrono>

namespace pelmar {

namespace {

// The GUI thread's share of one piece of the lists read after the first frame: with what
// the window then does for the lists applied, a piece stays within a frame.
constexpr qint64 pieceMilliseconds = 6;

} // namespace

void MailStore::setMessages(const QList<MailMessage> &newMessages, const QString &accountID, MailboxKind mailbox)
{
    if (!storeMessages(newMessages, accountID, mailbox))
        return;
    if (mailbox == MailboxKind::inbox)
        syncInboxUnreadCount(accountID);
    learnContacts(newMessages, accountID, mailbox);
}

bool MailStore::storeMessages(const QList<MailMessage> &newMessages, const QString &accountID, MailboxKind mailbox)
{
    if (messages(accountID, mailbox) == newMessages)
        return false;
    switch (mailbox) {
    case MailboxKind::inbox: {
        MessageLists lists = m_messagesByAccount;
        lists.insert(accountID, newMessages);
        setMessagesByAccount(lists);
        break;
    }
    case MailboxKind::sent: {
        MessageLists lists = m_sentMessagesByAccount;
        lists.insert(accountID, newMessages);
        setSentMessagesByAccount(lists);
        break;
    }
    case MailboxKind::snoozed:
    case MailboxKind::drafts:
    case MailboxKind::scheduled:
    case MailboxKind::contacts:
        break;
    default: {
        MessageLists lists = m_messagesByMailboxKey;
        lists.insert(mailboxKey(accountID, mailbox), newMessages);
        setMessagesByMailboxKey(lists);
        break;
    }
    }
    return true;
}

void MailStore::applyCachedMailbox(const CachedMailbox &cached, MailboxKind mailbox)
{
    const QString key = mailboxKey(cached.accountID, mailbox);
    // A provider refresh may have filled the list while the cache was read; the older
    // cached copy must not replace it.
    if (m_loadedRemoteMailboxKeys.contains(key))
        return;
    // An account removed while the cache was read must not get its lists back.
    if (!accountWithID(cached.accountID))
        return;
    // A list shown from its newest rows that the user has changed since (archived, marked,
    // moved) keeps the change; the provider's refresh completes it.
    if (const auto head = m_cachedListHeads.find(key); head != m_cachedListHeads.end()) {
        const bool untouched = messages(cached.accountID, mailbox) == *head;
        m_cachedListHeads.erase(head);
        if (!untouched)
            return;
    }
    if (cached.messages && !cached.messages->isEmpty())
        setMessages(*cached.messages, cached.accountID, mailbox);
    if (cached.hasState.value_or(false)) {
        const std::optional<QString> next = cached.nextPageToken ? *cached.nextPageToken : std::nullopt;
        rememberNextPageToken(key, next);
    }
    m_loadedRemoteMailboxKeys.insert(key);
}

void MailStore::applyCachedMailboxHead(const CachedMailbox &cached, MailboxKind mailbox)
{
    // The unread count, the contacts and the next page wait for the whole list: a count or
    // contact book from its head would be saved wrong for a moment.
    if (m_loadedRemoteMailboxKeys.contains(mailboxKey(cached.accountID, mailbox)) || !accountWithID(cached.accountID))
        return;
    if (cached.messages && !cached.messages->isEmpty()) {
        storeMessages(*cached.messages, cached.accountID, mailbox);
        m_cachedListHeads.insert(mailboxKey(cached.accountID, mailbox), messages(cached.accountID, mailbox));
    }
}

QCoro::Task<void> MailStore::loadCachedMailbox(QString accountID, MailboxKind mailbox)
{
    const QString key = mailboxKey(accountID, mailbox);
    if (m_loadedRemoteMailboxKeys.contains(key))
        co_return;
    MailCacheStore *cache = m_mailCache.get();
    if (!cache) {
        m_loadedRemoteMailboxKeys.insert(key);
        co_return;
    }
    QPointer<MailStore> self(this);
    auto reading =
        cache->loadMailboxes({{accountID, rawValue(mailbox)}}, MailCacheStore::rowLimit, MailCacheStore::Reading::listFields);
    const QList<CachedMailbox> cached = co_await reading;
    if (!self || cached.isEmpty())
        co_return;
    applyCachedMailbox(cached.first(), mailbox);
}

QCoro::Task<void> MailStore::loadCachedMailboxes(std::optional<qint64> headRows)
{
    // Every remote mailbox of every non-demo account, in account and kind order, read in
    // one cache job and applied in that order.
    QList<std::pair<QString, QString>> keys;
    QList<MailboxKind> kinds;
    for (const MailAccount &account : std::as_const(m_accounts)) {
        if (account.isDemo)
            continue;
        for (MailboxKind kind : allCases<MailboxKind>()) {
            if (isLocalOnly(kind) || m_loadedRemoteMailboxKeys.contains(mailboxKey(account.id, kind)))
                continue;
            keys.append({account.id, rawValue(kind)});
            kinds.append(kind);
        }
    }
    if (keys.isEmpty())
        co_return;
    MailCacheStore *cache = m_mailCache.get();
    if (!cache) {
        for (qsizetype i = 0; i < keys.size(); ++i)
            m_loadedRemoteMailboxKeys.insert(mailboxKey(keys.at(i).first, kinds.at(i)));
        co_return;
    }
    QPointer<MailStore> self(this);
    auto reading =
        cache->loadMailboxes(keys, headRows.value_or(MailCacheStore::rowLimit), MailCacheStore::Reading::listFields);
    const QList<CachedMailbox> cached = co_await reading;
    if (!self)
        co_return;
    // One write of the contact books for the whole fill: nothing runs between the lists
    // applied here, so the file ends as after a write per list.
    m_contactSavesDeferred = true;
    QElapsedTimer piece;
    piece.start();
    for (qsizetype i = 0; i < cached.size(); ++i) {
        // A list shorter than its head was read whole.
        const CachedMailbox &mailbox = cached.at(i);
        if (headRows && mailbox.messages && mailbox.messages->size() >= *headRows)
            applyCachedMailboxHead(mailbox, kinds.at(i));
        else
            applyCachedMailbox(mailbox, kinds.at(i));
        // The rest of the lists, after the first frame, goes in pieces: between them the
        // window paints and answers. Each list applied re-checks what may have changed
        // meanwhile (a provider's list, a removed account, a change to the first rows).
        if (!headRows && i + 1 < cached.size() && piece.elapsed() >= pieceMilliseconds) {
            auto pausing = QCoro::sleepFor(std::chrono::milliseconds(0));
            co_await pausing;
            if (!self)
                co_return;
            piece.restart();
        }
    }
    m_contactSavesDeferred = false;
    if (std::exchange(m_contactSaveDue, false))
        saveContacts();
}

} // namespace pelmar
