// A MailStore over private files, an in-memory secret store, a fake clock and a recording
// notifier, plus the peer that reaches the store's unpublished fields.
#pragma once

#include "common/MessageKeys.h"
#include "common/TestWait.h"
#include "platform/FakeClock.h"
#include "platform/InMemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "stores/MailStore.h"
#include "stores/NewMailNotifier.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace pelmar {

struct MailStoreTestPeer
{
    static QHash<QString, Date> &recentlyReauthenticatedAt(MailStore &s) { return s.m_recentlyReauthenticatedAt; }
    static QSet<QString> &accountsBeingReauthenticated(MailStore &s) { return s.m_accountsBeingReauthenticated; }
    static QSet<QString> &refreshingCountAccounts(MailStore &s) { return s.m_refreshingCountAccounts; }
    static QSet<QString> &pendingCountAccounts(MailStore &s) { return s.m_pendingCountAccounts; }
    static QHash<QString, bool> &mailboxHasMore(MailStore &s) { return s.m_mailboxHasMore; }
    static QCoro::Task<void> refreshLabels(MailStore &s, const QString &accountID) { return s.refreshLabels(accountID, false); }
    static QHash<QString, QString> &mailboxPageTokens(MailStore &s) { return s.m_mailboxPageTokens; }
    static QSet<QString> &loadedRemoteMailboxKeys(MailStore &s) { return s.m_loadedRemoteMailboxKeys; }
};

namespace test {

// Turns both kinds of notification into their content and appends them to one list in call order;
// nothing reaches the desktop.
class RecordingNotifier final : public NewMailNotifier
{
public:
    void post(const MailMessage &message, const MailAccount &account) override
    {
        posted.append(newMailContent(message, account));
    }
    void postFollowUp(const MailMessage &message) override { posted.append(followUpContent(message)); }
    QList<DesktopNotification> posted;
};

// Gmail's token source for stores whose Google accounts never really sign in.
class StaticTokens final : public GmailService::TokenProvider
{
public:
    QCoro::Task<std::optional<OAuthToken>> load(QString) override
    {
        OAuthToken token;
        token.accessToken = QStringLiteral("token");
        // The harness clock starts at 800 million seconds on the same scale, so the token stays
        // valid for about a hundred years of test time.
        token.expiresAt = Date::fromSecondsSinceReferenceDate(4e9);
        co_return token;
    }
    QCoro::Task<void> save(OAuthToken, QString) override { co_return; }
    QCoro::Task<OAuthToken> refresh(OAuthToken token, StopToken) override { co_return token; }
};

inline MailMessage sampleMessage(const QString &accountID, const QString &id, double received,
                                 const QString &threadID = QString(), bool unread = false)
{
    MailMessage message;
    message.id = id;
    // Without a thread id the message forms a thread of its own, named after its identifier.
    message.threadID = threadID.isEmpty() ? id : threadID;
    message.accountID = accountID;
    message.sender = QStringLiteral("Sender ") + id;
    message.senderEmail = QStringLiteral("Sender %1 <sender-%1@example.com>").arg(id);
    // The recipient is the account id as given, including a prefix such as "imap:".
    message.recipients = {accountID};
    message.subject = QStringLiteral("Subject ") + id;
    message.preview = QStringLiteral("Preview");
    message.body = QStringLiteral("Body");
    message.receivedAt = Date::fromSecondsSinceReferenceDate(received);
    message.isUnread = unread;
    return message;
}

// What a list read from the cache gives of a message: everything but its body and HTML.
inline MailMessage listed(MailMessage message)
{
    // The message was taken by value, so the caller's original keeps its body and can still be
    // compared.
    message.body.clear();
    message.bodyHTML.reset();
    message.bodyDeferred = true;
    return message;
}

// Applies the single-message version to each element and keeps the order, ready to compare with a
// whole list read from the cache.
inline QList<MailMessage> listed(const QList<MailMessage> &messages)
{
    QList<MailMessage> result;
    for (const MailMessage &message : messages)
        result.append(listed(message));
    return result;
}

inline MailAccount sampleAccount(const QString &id, MailProvider provider = MailProvider::google)
{
    MailAccount account;
    account.id = id;
    // Everything after the first colon is the address: "imap:a" gives "a". An id without a colon
    // is used whole.
    account.email = id.contains(QLatin1Char(':')) ? id.section(QLatin1Char(':'), 1) : id;
    account.displayName = QStringLiteral("Name of ") + account.email;
    account.provider = provider;
    return account;
}

// Everything one store stands on, in one temporary folder that a second store can reuse.
class StoreHarness
{
public:
    // The defaults file lies inside dir, so dir has to stay declared before defaults: it is then
    // created first and removed last.
    StoreHarness()
        : defaults(std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("config/Pelmar.conf"))))
        , clock(Date::fromSecondsSinceReferenceDate(800'000'000))
    {
    }

    // Each call points at the same clock, secrets, network, notifier and paths, so a second store
    // finds what the first one left. A test can replace single fields before passing the result to
    // start().
    MailStoreServices services()
    {
        MailStoreServices s;
        s.clock = &clock;
        s.secrets = &secrets;
        s.network = &network;
        s.gmailTokens = std::make_shared<StaticTokens>();
        s.cacheDatabasePath = cachePath();
        s.appFolder = AppFolder(dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("tmp")));
        s.notifier = &notifier;
        return s;
    }

    QString cachePath() const { return dir.filePath(QStringLiteral("MailCache.sqlite3")); }
    QString appFolderPath() const { return dir.filePath(QStringLiteral("data/Pelmar")); }

    // A store with persisted state, returned once its start-up task has ended.
    std::unique_ptr<MailStore> start(bool loadPersistedState = true, MailStoreServices s = {})
    {
        // The clock decides whether services were supplied. A set without a clock is replaced as a
        // whole, including fields the caller filled in, so begin from services().
        if (!s.clock)
            s = services();
        auto store = std::make_unique<MailStore>(*defaults, loadPersistedState, MailStore::ReadStateWriter(), s);
        waitForStartup(*store);
        return store;
    }

    static void waitForStartup(MailStore &store)
    {
        // Start-up may already be over, and its signal would then not come again for the spy
        // below.
        if (store.isStartupFinished())
            return;
        QSignalSpy finished(&store, &MailStore::startupFinished);
        // A fatal assertion needs a function returning void. It leaves only this function, so
        // after a timeout start() still returns the store, with the failure recorded.
        ASSERT_TRUE(finished.wait(20000));
    }

    // Call it before start(), as the store is given these defaults when it is constructed. It
    // replaces the stored list rather than adding to it.
    void storeAccounts(const QList<MailAccount> &accounts)
    {
        defaults->setData(QStringLiteral("mailAccounts.v1"), json::encode(accounts));
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    FakeClock clock;
    InMemorySecretStore secrets;
    QNetworkAccessManager network;
    RecordingNotifier notifier;
};

} // namespace test
} // namespace pelmar
