// Benchmarks of the store's reading side: a first page of 50 refreshed into a store whose
// cache holds 500 messages for each of 10 accounts (write, read-back, publication), and
// selection changes across a unified inbox of 5,000 messages.
#include "platform/Error.h"
#include "platform/InMemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "services/provider/MailProviderService.h"
#include "stores/MailCacheStore.h"
#include "stores/MailStore.h"
#include "stores/NewMailNotifier.h"

#include "CachedMailSeed.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <memory>

namespace {

using namespace pelmar;

// Generates mail whose content follows entirely from an account number and a message index, so a
// page built later can overlap the seeded one exactly. ReadingStore puts a MailStore on a
// temporary folder, with or without a seeded cache file, and waits for its start-up before any
// timed loop begins. The refresh benchmark places a page in PageProvider and has the store fetch
// it. The selection benchmark puts its lists straight into a store without a cache and moves the
// selection through the rows.
constexpr int accountCount = 10;
constexpr int cachedPerAccount = 500;

using bench::await;

QString accountID(int a) { return QStringLiteral("imap:person%1@example.com").arg(a); }

// The same account and index give the same message, and a higher index is older. Three consecutive
// indexes share a thread: 3, 4 and 5 all land in thread 1. A negative index is allowed and gives a
// message newer than index 0, with an id the seeded range does not contain.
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
    // Messages lie a minute apart and accounts a second apart: index 2 of account 3 is 123 seconds
    // before the base. With ten accounts the shift stays below a minute, so no two messages share
    // a time and their order across accounts is fixed.
    m.receivedAt = Date::fromSecondsSinceReferenceDate(790'000'000 - i * 60.0 - a);
    return m;
}

// Covers the indexes from offset to offset + count - 1, newest first: page(0, 50, -5) runs from -5
// to 44.
QList<MailMessage> page(int a, int count, int offset)
{
    QList<MailMessage> messages;
    for (int i = 0; i < count; ++i)
        messages.append(message(a, i + offset));
    return messages;
}

// Answers every first page at once with the page it is given; everything else fails.
class PageProvider final : public MailProviderService
{
public:
    // Must be set before a refresh. It is copied out, not consumed, so the same page is served
    // until another replaces it.
    MailPage next;

    // Account, mailbox and paging token are ignored, so the caller has to make sure that the page
    // belongs to the account being refreshed.
    QCoro::Task<MailPage> mailboxPage(QString, MailboxKind, std::optional<QString>, int, StopToken) override
    {
        co_return next;
    }
    QCoro::Task<std::pair<QString, OAuthToken>> profile(OAuthToken, QString, StopToken) override { no(); }
    QCoro::Task<MailPage> labelPage(QString, QString, std::optional<QString>, int, StopToken) override { no(); }
    QCoro::Task<QList<GmailLabel>> labels(QString, bool, StopToken) override { no(); }
    QCoro::Task<QList<MailMessage>> search(QString, std::optional<QString>, QString, int, StopToken) override { no(); }
    QCoro::Task<QList<MailMessage>> thread(QString, QString, StopToken) override { no(); }
    QCoro::Task<DeliveryReport> send(OutgoingMessage, MailAccount, StopToken) override { no(); }
    QCoro::Task<void> moveToTrash(QString, QString, StopToken) override { no(); }
    QCoro::Task<QString> restoreFromTrash(QString, QString, std::optional<MessageOrigin>, StopToken) override { no(); }
    QCoro::Task<void> permanentlyDelete(QString, QString, StopToken) override { no(); }
    QCoro::Task<void> markAsRead(QString, QString, StopToken) override { no(); }
    QCoro::Task<void> markAsUnread(QString, QString, StopToken) override { no(); }
    QCoro::Task<void> archive(QString, QString, StopToken) override { no(); }
    QCoro::Task<QString> restoreToInbox(QString, QString, StopToken) override { no(); }
    QCoro::Task<void> setStarred(bool, QString, QString, StopToken) override { no(); }
    QCoro::Task<void> applyLabel(QString, QString, QString, StopToken) override { no(); }
    QCoro::Task<void> removeLabel(QString, QString, QString, StopToken) override { no(); }
    QCoro::Task<GmailLabel> createLabel(QString, QString, StopToken) override { no(); }
    QCoro::Task<GmailLabel> renameLabel(QString, QString, QString, StopToken) override { no(); }
    QCoro::Task<void> deleteLabel(QString, QString, StopToken) override { no(); }
    QCoro::Task<void> moveToLabel(QString, QString, QString, StopToken) override { no(); }
    QCoro::Task<void> reportSpam(QString, QString, StopToken) override { no(); }
    QCoro::Task<QString> restoreFromSpam(QString, QString, StopToken) override { no(); }
    QCoro::Task<QByteArray> attachmentData(QString, IncomingAttachment, QString, StopToken) override { no(); }
    QCoro::Task<void> willReconnect(QString) override { co_return; }
    QCoro::Task<void> didReconnect(QString) override { co_return; }
    QCoro::Task<void> didCancelReconnect(QString) override { co_return; }

private:
    // The methods that call this contain no co_await or co_return, so they are ordinary functions
    // and throw at the call itself, before a task exists. The noreturn mark lets them end without
    // returning one.
    [[noreturn]] static void no() { throw Error(QStringLiteral("Not available in the benchmark.")); }
};

using bench::SilentNotifier;

// Owns all that the store is built from. Members are destroyed in reverse order, so the store,
// declared last, goes first, while the services it was given by address still exist; the temporary
// folder goes last.
struct ReadingStore
{
    // Accounts and cached messages have to be on hand before the store is constructed, so they are
    // written first.
    explicit ReadingStore(bool withCache)
    {
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("Pelmar.conf")));
        QList<MailAccount> accounts;
        for (int a = 0; a < accountCount; ++a)
            accounts.append(MailAccount{accountID(a), accountID(a), QString(), 0, false, MailProvider::imap});
        defaults->setData(QStringLiteral("mailAccounts.v1"), json::encode(accounts));
        if (withCache) {
            // Lives only inside this block, so the seeding object is gone before the store is
            // given the same file.
            MailCacheStore cache(dir.filePath(QStringLiteral("MailCache.sqlite3")));
            await(cache.open());
            for (int a = 0; a < accountCount; ++a)
                await(cache.savePage(page(a, cachedPerAccount, 0), accountID(a), MailboxKind::inbox, true,
                                     QStringLiteral("next")));
        }
        MailStoreServices services;
        services.secrets = &secrets;
        services.network = &network;
        services.notifier = &notifier;
        // All accounts here are of the imap kind, so the canned provider takes that slot.
        services.imap = &provider;
        services.cacheDatabasePath = dir.filePath(QStringLiteral("MailCache.sqlite3"));
        services.appFolder =
            AppFolder(dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("tmp")));
        store = std::make_unique<MailStore>(*defaults, withCache, MailStore::ReadStateWriter(), services);
        // Start-up may already be over when the constructor returns, and a loop waiting for a
        // signal that has been sent would not end.
        if (!store->isStartupFinished()) {
            QEventLoop loop;
            QObject::connect(store.get(), &MailStore::startupFinished, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    InMemorySecretStore secrets;
    QNetworkAccessManager network;
    SilentNotifier notifier;
    PageProvider provider;
    std::unique_ptr<MailStore> store;
};

// Takes the accounts in turn, so one is refreshed again only after the nine others. Building the
// 50 messages happens inside the loop and is part of the measured time.
void BM_RefreshPageOf50Into500CachedPerAccountOf10(benchmark::State &state)
{
    ReadingStore fixture(true);
    int round = 0;
    for (auto _ : state) {
        // A fresh first page for the next account: 45 known messages and 5 new ones.
        const int a = round % accountCount;
        // Counted up before the offset is formed, so the first page starts at index -5; an offset
        // of 0 would only repeat messages already cached.
        ++round;
        fixture.provider.next = MailPage{page(a, 50, -5 * round), QStringLiteral("next")};
        await(fixture.store->refreshMailbox(accountID(a), MailboxKind::inbox, false));
    }
    state.counters["published"] = double(fixture.store->messagesByAccount().value(accountID(0)).size());
}
// Wall time is used because waiting, and work on other threads, would not show in the benchmark
// thread's processor time.
BENCHMARK(BM_RefreshPageOf50Into500CachedPerAccountOf10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SelectionChangesUnifiedInbox5000(benchmark::State &state)
{
    ReadingStore fixture(false);
    MailStore &store = *fixture.store;
    QList<MailAccount> accounts;
    MailStore::MessageLists lists;
    for (int a = 0; a < accountCount; ++a) {
        accounts.append(MailAccount{accountID(a), accountID(a), QString(), 0, false, MailProvider::imap});
        lists.insert(accountID(a), page(a, cachedPerAccount, 0));
    }
    store.setAccounts(accounts);
    store.setMessagesByAccount(lists);
    store.selectUnifiedInbox();
    // Fetched once before the loop, so the keys come from a fixed list while the selection
    // changes.
    const QList<MailMessage> rows = store.selectedMessages();
    qsizetype next = 0;
    for (auto _ : state) {
        // What the list does on a click: a new single selection, focused and shown.
        store.updateMessageSelection({MessageKey::of(rows.at(next))});
        // 97 shares no factor with 5,000, so every row is visited before one repeats, and
        // neighbouring clicks lie far apart: after 4947 comes 5044 % 5000 = 44.
        next = (next + 97) % rows.size();
    }
    state.counters["rows"] = double(rows.size());
}
BENCHMARK(BM_SelectionChangesUnifiedInbox5000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
