// Benchmarks of the mail store: start-up with 10 accounts of 500 cached messages each up to
// the published lists, a cache page write of 50 and read of 500, and the derived
// selection of a unified inbox of 5,000 messages.
#include "platform/InMemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "stores/MailCacheStore.h"
#include "stores/MailStore.h"
#include "stores/NewMailNotifier.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

using namespace pelmar;

constexpr int accountCount = 10;
constexpr int messagesPerAccount = 500;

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

void await(QCoro::Task<void> task)
{
    await([](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task)));
}

QString accountID(int a) { return QStringLiteral("person%1@example.com").arg(a); }

MailMessage message(int a, int i)
{
    MailMessage m;
    m.id = QStringLiteral("msg-%1-%2").arg(a).arg(i);
    m.threadID = QStringLiteral("thread-%1-%2").arg(a).arg(i / 3);
    m.accountID = accountID(a);
    m.sender = QStringLiteral("Sender %1").arg(i % 40);
    m.senderEmail = QStringLiteral("Sender %1 <sender%1@example.org>").arg(i % 40);
    m.recipients = {accountID(a)};
    m.subject = QStringLiteral("Quarterly planning notes, part %1").arg(i);
    m.preview = QString(140, QLatin1Char('p'));
    m.body = QString(2000, QLatin1Char('b'));
    m.receivedAt = Date::fromSecondsSinceReferenceDate(790'000'000 - i * 60.0 - a);
    m.isUnread = i % 5 == 0;
    m.labelIDs = {QStringLiteral("INBOX"), QStringLiteral("UNREAD")};
    return m;
}

QList<MailMessage> inbox(int a, int count = messagesPerAccount, int offset = 0)
{
    QList<MailMessage> messages;
    for (int i = 0; i < count; ++i)
        messages.append(message(a, i + offset));
    return messages;
}

class SilentNotifier final : public NewMailNotifier
{
public:
    void post(const MailMessage &, const MailAccount &) override {}
    void postFollowUp(const MailMessage &) override {}
};

// Ten Google accounts, each with 500 cached inbox messages, in one folder.
struct StoreFiles
{
    StoreFiles()
    {
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("Pelmar.conf")));
        QList<MailAccount> accounts;
        MailCacheStore cache(cachePath());
        await(cache.open());
        for (int a = 0; a < accountCount; ++a) {
            accounts.append(MailAccount{accountID(a), accountID(a), QStringLiteral("Person %1").arg(a), 0, false,
                                        MailProvider::google});
            await(cache.savePage(inbox(a), accountID(a), MailboxKind::inbox, true, QStringLiteral("next")));
        }
        defaults->setData(QStringLiteral("mailAccounts.v1"), json::encode(accounts));
    }
    QString cachePath() const { return dir.filePath(QStringLiteral("MailCache.sqlite3")); }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
};

void BM_StoreStartToPublishedLists(benchmark::State &state)
{
    StoreFiles files;
    InMemorySecretStore secrets;
    QNetworkAccessManager network;
    SilentNotifier notifier;
    for (auto _ : state) {
        MailStoreServices services;
        services.secrets = &secrets;
        services.network = &network;
        services.notifier = &notifier;
        services.cacheDatabasePath = files.cachePath();
        services.appFolder = AppFolder(files.dir.filePath(QStringLiteral("data")), files.dir.filePath(QStringLiteral("tmp")));
        QElapsedTimer timer;
        timer.start();
        MailStore store(*files.defaults, true, {}, services);
        if (!store.isStartupFinished()) {
            QEventLoop loop;
            QObject::connect(&store, &MailStore::startupFinished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (store.messagesByAccount().size() != accountCount)
            state.SkipWithError("lists were not published");
        // The store's end (closing the cache) is not start-up.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["messages"] = accountCount * messagesPerAccount;
}
BENCHMARK(BM_StoreStartToPublishedLists)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

void BM_CacheUpsertPageOf50(benchmark::State &state)
{
    QTemporaryDir dir;
    MailCacheStore cache(dir.filePath(QStringLiteral("MailCache.sqlite3")));
    await(cache.open());
    await(cache.savePage(inbox(0), accountID(0), MailboxKind::inbox, false, std::nullopt));
    int round = 0;
    for (auto _ : state) {
        // A fresh first page: 45 known messages and 5 new ones, reconciled and pruned.
        await(cache.savePage(inbox(0, 50, -5 * ++round), accountID(0), MailboxKind::inbox, true, QStringLiteral("t")));
    }
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_CacheUpsertPageOf50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CacheRead500(benchmark::State &state)
{
    QTemporaryDir dir;
    MailCacheStore cache(dir.filePath(QStringLiteral("MailCache.sqlite3")));
    await(cache.open());
    await(cache.savePage(inbox(0), accountID(0), MailboxKind::inbox, false, std::nullopt));
    for (auto _ : state) {
        const QList<MailMessage> read = await(cache.loadMessages(accountID(0), MailboxKind::inbox));
        benchmark::DoNotOptimize(read.size());
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_CacheRead500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DerivedSelectionUnifiedInbox5000(benchmark::State &state)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("Pelmar.conf")));
    InMemorySecretStore secrets;
    QNetworkAccessManager network;
    SilentNotifier notifier;
    MailStoreServices services;
    services.secrets = &secrets;
    services.network = &network;
    services.notifier = &notifier;
    MailStore store(defaults, false, {}, services);
    QList<MailAccount> accounts;
    MailStore::MessageLists lists;
    for (int a = 0; a < accountCount; ++a) {
        accounts.append(MailAccount{accountID(a), accountID(a), QString(), 0, false, MailProvider::google});
        lists.insert(accountID(a), inbox(a));
    }
    store.setAccounts(accounts);
    store.setMessagesByAccount(lists);
    store.setIsUnifiedInboxSelected(true);
    for (auto _ : state) {
        store.setMessagesByAccount(lists); // a list change: the memo is stale
        benchmark::DoNotOptimize(store.selectedMessages().size());
    }
    state.counters["rows"] = double(store.selectedMessages().size());
}
BENCHMARK(BM_DerivedSelectionUnifiedInbox5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DerivedSelectionMemoHit(benchmark::State &state)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("Pelmar.conf")));
    InMemorySecretStore secrets;
    QNetworkAccessManager network;
    SilentNotifier notifier;
    MailStoreServices services;
    services.secrets = &secrets;
    services.network = &network;
    services.notifier = &notifier;
    MailStore store(defaults, false, {}, services);
    QList<MailAccount> accounts;
    MailStore::MessageLists lists;
    for (int a = 0; a < accountCount; ++a) {
        accounts.append(MailAccount{accountID(a), accountID(a), QString(), 0, false, MailProvider::google});
        lists.insert(accountID(a), inbox(a));
    }
    store.setAccounts(accounts);
    store.setMessagesByAccount(lists);
    store.setIsUnifiedInboxSelected(true);
    store.selectedMessages();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.selectedMessages().size());
}
BENCHMARK(BM_DerivedSelectionMemoHit)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
