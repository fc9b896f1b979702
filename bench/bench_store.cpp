// Benchmarks of the mail store: start-up with 10 accounts of 500 cached messages each up to
// the published lists, a cache page write of 50 and read of 500, and the derived
// selection of a unified inbox of 5,000 messages.
#include "CachedMailSeed.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

using namespace pelmar;
using bench::await;
using bench::SilentNotifier;

// Times the store and its cache file separately, on the seed data shared with other benchmarks.
// The start-up benchmark opens a new store on the same seeded files in each round and reports its
// own time. The two cache benchmarks work on a MailCacheStore directly, with no MailStore around
// it. The two selection benchmarks fill a store in memory with the same lists and differ only in
// whether the lists are set again before each read, which separates the cost of deriving the
// selection from that of reusing it.
constexpr int accountCount = bench::cachedAccountCount;
constexpr int messagesPerAccount = bench::cachedMessagesPerAccount;

QString accountID(int a) { return bench::cachedAccountID(a); }

QList<MailMessage> inbox(int a, int count = messagesPerAccount, int offset = 0)
{
    return bench::cachedInbox(a, count, offset);
}

// The files are seeded once, and the services are assembled before the timer starts, so neither
// counts. The secrets, network and notifier are declared outside the loop and outlive each store
// that uses them.
void BM_StoreStartToPublishedLists(benchmark::State &state)
{
    bench::CachedMailFiles files;
    InMemorySecretStore secrets;
    QNetworkAccessManager network;
    SilentNotifier notifier;
    for (auto _ : state) {
        const MailStoreServices services = files.storeServices(secrets, network, notifier);
        QElapsedTimer timer;
        timer.start();
        MailStore store(*files.defaults, true, {}, services);
        // The signal may have been sent during construction; waiting for it then would hang the
        // benchmark.
        if (!store.isStartupFinished()) {
            QEventLoop loop;
            QObject::connect(&store, &MailStore::startupFinished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        // Guards against a start that looks fast because it published too little: there must be
        // one list per account.
        if (store.messagesByAccount().size() != accountCount)
            state.SkipWithError("lists were not published");
        // The store's end (closing the cache) is not start-up.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["messages"] = accountCount * messagesPerAccount;
}
// Manual time takes the value given to SetIterationTime. The fixed count keeps the library from
// adding rounds to fill its minimum running time.
BENCHMARK(BM_StoreStartToPublishedLists)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

// The folder is declared before the cache, so it is removed only after the cache object is gone.
void BM_CacheUpsertPageOf50(benchmark::State &state)
{
    QTemporaryDir dir;
    MailCacheStore cache(dir.filePath(QStringLiteral("MailCache.sqlite3")));
    await(cache.open());
    await(cache.savePage(inbox(0), accountID(0), MailboxKind::inbox, false, std::nullopt));
    int round = 0;
    // The offset falls by 5 per round, -5 and then -10, so each page of 50 shares 45 messages with
    // the one before it.
    for (auto _ : state) {
        // A fresh first page: 45 known messages and 5 new ones, reconciled and pruned.
        await(cache.savePage(inbox(0, 50, -5 * ++round), accountID(0), MailboxKind::inbox, true, QStringLiteral("t")));
    }
    // Gives a rate in messages; the 50 has to match the page size in the loop.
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
        // The list is built and destroyed within the round, so both are measured along with the
        // read.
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
    // Runs without a cache, so the lists set below are the store's only messages.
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
    // Setting the lists is inside the loop too, so the figure covers the replacement as well as
    // the derivation.
    for (auto _ : state) {
        store.setMessagesByAccount(lists); // a list change: the memo is stale
        benchmark::DoNotOptimize(store.selectedMessages().size());
    }
    state.counters["rows"] = double(store.selectedMessages().size());
}
BENCHMARK(BM_DerivedSelectionUnifiedInbox5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Nothing changes the store inside the loop, so each read can be answered from the selection
// derived earlier.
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
    // Derives the selection once outside the timing, so that the first measured read already finds
    // it.
    store.selectedMessages();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.selectedMessages().size());
}
BENCHMARK(BM_DerivedSelectionMemoHit)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
