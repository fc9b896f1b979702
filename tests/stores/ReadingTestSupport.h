// A store over a real cache file and the fake clock whose IMAP and Microsoft accounts
// are served by one scripted provider, for the tests of the reading operations.
#pragma once

#include "ScriptedMailProvider.h"
#include "StoreTestSupport.h"

#include <QSignalSpy>

#include <functional>

#include <ostream>

// Readable failure messages for texts and lists of texts.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace pelmar::test {

inline const QString accountA = QStringLiteral("imap:a@example.com");
inline const QString accountB = QStringLiteral("imap:b@example.com");

inline MailMessage mail(const QString &accountID, const QString &id, double received, bool unread = false,
                        const QString &threadID = QString())
{
    return sampleMessage(accountID, id, 1'000'000 + received, threadID, unread);
}

// Newest first: mails `first`…`first + count - 1`, the first one newest.
inline QList<MailMessage> mails(const QString &accountID, int first, int count, const QString &prefix = "m")
{
    QList<MailMessage> list;
    for (int i = first; i < first + count; ++i)
        list.append(mail(accountID, prefix + QString::number(i), 100'000 - i));
    return list;
}

inline QStringList idsOf(const QList<MailMessage> &messages)
{
    QStringList ids;
    for (const MailMessage &m : messages)
        ids.append(m.id);
    return ids;
}

// Waits until `done` holds, re-checking whenever `signal` of `sender` is emitted.
template <typename Sender, typename Signal>
bool waitUntil(Sender *sender, Signal signal, const std::function<bool()> &done, int timeoutMs = 20000)
{
    QSignalSpy spy(sender, signal);
    while (!done()) {
        if (!spy.wait(timeoutMs))
            return done();
    }
    return true;
}

class ReadingTest : public ::testing::Test
{
protected:
    void SetUp() override { start({sampleAccount(accountA, MailProvider::imap), sampleAccount(accountB, MailProvider::imap)}); }

    void start(const QList<MailAccount> &accounts)
    {
        store.reset();
        harness.storeAccounts(accounts);
        MailStoreServices services = harness.services();
        services.imap = &provider;
        services.microsoft = &provider;
        store = harness.start(true, services);
        // Start from one account's view, not the unified inbox a store with accounts opens on.
        store->setIsUnifiedInboxSelected(false);
    }

    void run(QCoro::Task<void> task) { pelmar::test::waitFor(std::move(task)); }

    // Cache rows of a mailbox, read back through the store's own cache.
    QList<MailMessage> cached(const QString &accountID, const QString &cacheKey)
    {
        return pelmar::test::waitFor(store->mailCache()->loadMessages(accountID, cacheKey, 1000));
    }

    void setInbox(const QString &accountID, const QList<MailMessage> &list)
    {
        MailStore::MessageLists lists = store->messagesByAccount();
        lists.insert(accountID, list);
        store->setMessagesByAccount(lists);
    }

    StoreHarness harness;
    ScriptedMailProvider provider;
    std::unique_ptr<MailStore> store;
};

} // namespace pelmar::test
