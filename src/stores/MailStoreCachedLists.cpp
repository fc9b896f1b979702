// Filling the remote mailbox lists from the cache at start, and the one place a mailbox
// kind's list is stored (with the unread sync and contact learning that follow a store).
#include "stores/MailStore.h"

namespace pelmar {

void MailStore::setMessages(const QList<MailMessage> &newMessages, const QString &accountID, MailboxKind mailbox)
{
    if (messages(accountID, mailbox) == newMessages)
        return;
    switch (mailbox) {
    case MailboxKind::inbox: {
        MessageLists lists = m_messagesByAccount;
        lists.insert(accountID, newMessages);
        setMessagesByAccount(lists);
        syncInboxUnreadCount(accountID);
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
    learnContacts(newMessages, accountID, mailbox);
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

    // Each await below is on the cache's thread; a provider refresh may have filled the
    // list meanwhile, and then the older cached copy must not replace it.
    try {
        auto reading = cache->loadMessages(accountID, mailbox);
        const QList<MailMessage> cached = co_await reading;
        if (!cached.isEmpty() && !m_loadedRemoteMailboxKeys.contains(key))
            setMessages(cached, accountID, mailbox);
    } catch (...) {
    }

    bool hasState = false;
    try {
        auto asking = cache->hasState(accountID, mailbox);
        hasState = co_await asking;
    } catch (...) {
        hasState = false;
    }
    if (!hasState || m_loadedRemoteMailboxKeys.contains(key)) {
        m_loadedRemoteMailboxKeys.insert(key);
        co_return;
    }

    std::optional<std::optional<QString>> token;
    try {
        auto asking = cache->nextPageToken(accountID, mailbox);
        token = co_await asking;
    } catch (...) {
    }
    if (!m_loadedRemoteMailboxKeys.contains(key)) {
        const std::optional<QString> next = token ? *token : std::nullopt;
        m_mailboxHasMore.insert(key, next.has_value());
        if (next)
            m_mailboxPageTokens.insert(key, *next);
        else
            m_mailboxPageTokens.remove(key);
    }
    m_loadedRemoteMailboxKeys.insert(key);
}

QCoro::Task<void> MailStore::loadCachedMailboxes()
{
    const QList<MailAccount> accounts = m_accounts;
    for (const MailAccount &account : accounts) {
        if (account.isDemo)
            continue;
        for (MailboxKind kind : allCases<MailboxKind>()) {
            if (isLocalOnly(kind))
                continue;
            auto filling = loadCachedMailbox(account.id, kind);
            co_await filling;
        }
    }
}

} // namespace pelmar
