// The files a returning user starts with, for the benchmarks that start a store or the
// program on them: ten Google accounts in the defaults, each with 500 cached inbox messages.
#pragma once

#include "platform/InMemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "stores/MailCacheStore.h"
#include "stores/MailStore.h"
#include "stores/NewMailNotifier.h"
#include "views/shell/OnboardingController.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <exception>
#include <memory>
#include <optional>

namespace pelmar::bench {

constexpr int cachedAccountCount = 10;
constexpr int cachedMessagesPerAccount = 500;

// Runs the task to its end in a local event loop; its failure is thrown here.
template <class T>
T await(QCoro::Task<T> task)
{
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    }();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void await(QCoro::Task<void> task)
{
    await([](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task)));
}

inline QString cachedAccountID(int a) { return QStringLiteral("person%1@example.com").arg(a); }

// Message `i` of account `a`, newest first: a body of a few kilobytes with the characters
// JSON must escape, and an HTML part.
inline MailMessage cachedMessage(int a, int i)
{
    MailMessage m;
    m.id = QStringLiteral("msg-%1-%2").arg(a).arg(i);
    m.threadID = QStringLiteral("thread-%1-%2").arg(a).arg(i / 3);
    m.accountID = cachedAccountID(a);
    m.sender = QStringLiteral("Sender %1").arg(i % 40);
    m.senderEmail = QStringLiteral("Sender %1 <sender%1@example.org>").arg(i % 40);
    m.recipients = {cachedAccountID(a)};
    m.subject = QStringLiteral("Quarterly planning notes, part %1").arg(i);
    m.preview = QString(140, QLatin1Char('p'));
    m.body = QStringLiteral("Hello \"team\",\n\tthe figures follow.\n").repeated(60);
    m.bodyHTML = QStringLiteral("<p style=\"margin:0\">Hello <b>team</b>,</p>\n").repeated(60);
    m.receivedAt = Date::fromSecondsSinceReferenceDate(790'000'000 - i * 60.0 - a);
    m.isUnread = i % 5 == 0;
    m.labelIDs = {QStringLiteral("INBOX"), QStringLiteral("UNREAD")};
    return m;
}

inline QList<MailMessage> cachedInbox(int a, int count = cachedMessagesPerAccount, int offset = 0)
{
    QList<MailMessage> messages;
    messages.reserve(count);
    for (int i = 0; i < count; ++i)
        messages.append(cachedMessage(a, i + offset));
    return messages;
}

class SilentNotifier final : public NewMailNotifier
{
public:
    void post(const MailMessage &, const MailAccount &) override {}
    void postFollowUp(const MailMessage &) override {}
};

// A folder with the accounts in the defaults (tour done) and their cached inboxes, or
// nothing at all when `accounts` is 0.
struct CachedMailFiles
{
    explicit CachedMailFiles(int accounts = cachedAccountCount)
    {
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("Pelmar.conf")));
        if (accounts == 0)
            return;
        QList<MailAccount> list;
        MailCacheStore cache(cachePath());
        await(cache.open());
        for (int a = 0; a < accounts; ++a) {
            list.append(MailAccount{cachedAccountID(a), cachedAccountID(a), QStringLiteral("Person %1").arg(a), 0,
                                    false, MailProvider::google});
            await(cache.savePage(cachedInbox(a), cachedAccountID(a), MailboxKind::inbox, true, QStringLiteral("next")));
        }
        defaults->setData(QStringLiteral("mailAccounts.v1"), json::encode(list));
        OnboardingController(*defaults).completeTour();
    }
    QString cachePath() const { return dir.filePath(QStringLiteral("MailCache.sqlite3")); }

    // The services a store started on these files uses: the cache file here, nothing on
    // the network, no secrets.
    MailStoreServices storeServices(InMemorySecretStore &secrets, QNetworkAccessManager &network,
                                    NewMailNotifier &notifier) const
    {
        MailStoreServices services;
        services.secrets = &secrets;
        services.network = &network;
        services.notifier = &notifier;
        services.cacheDatabasePath = cachePath();
        services.appFolder =
            AppFolder(dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("tmp")));
        return services;
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
};

} // namespace pelmar::bench
