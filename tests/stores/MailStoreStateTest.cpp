// The store's start: defaults, the demo account, the stored accounts, the cache's
// absence, the observers of the published properties and the revision counter.
#include "StoreTestSupport.h"

#include "support/mailbox/DemoContent.h"

#include <QFile>
#include <QFileInfo>

namespace pelmar::test {
namespace {

// Starts stores through the harness and checks what they publish, then what later assignments do
// to the revision counter and the saved settings. Each test prepares accounts, secrets and the
// cache path first, because the store takes them in while starting. Passing false to start skips
// the saved state and the cache, which gives the observer tests an empty store to assign to. The
// lifecycle tests look at the disk instead and check who may read the cache folder and its files.
TEST(MailStoreStart, NothingStoredShowsTheDemoAccountSelectedWithItsFirstMessage)
{
    StoreHarness harness;
    auto store = harness.start();

    ASSERT_EQ(store->accounts().size(), 1);
    EXPECT_TRUE(store->accounts().first().isDemo);
    EXPECT_EQ(store->selectedAccountID(), DemoContent::account().id);
    EXPECT_FALSE(store->isUnifiedInboxSelected());
    const QList<MailMessage> &demo = DemoContent::messages();
    EXPECT_EQ(store->messagesByAccount().value(DemoContent::account().id), demo);
    EXPECT_EQ(idOf(store->selectedMessageID()), demo.first().id);
    EXPECT_EQ(idsOf(store->selectedMessageIDs()), QSet<QString>{demo.first().id});
    EXPECT_EQ(store->conversationMessages(), QList<MailMessage>{demo.first()});
    EXPECT_NE(store->mailCache(), nullptr);
    EXPECT_EQ(store->undoSendDelaySeconds(), 10);
    EXPECT_EQ(store->aiModel(), OpenAIModel::luna);
    EXPECT_EQ(store->aiMonthlyRequestLimit(), 500);
    EXPECT_FALSE(store->aiAutomaticTriage());
    EXPECT_FALSE(store->aiKeyIsConfigured());
    // The demo account is never written.
    EXPECT_FALSE(harness.defaults->contains(QStringLiteral("mailAccounts.v1")));
    EXPECT_EQ(store->aiUsage().monthKey, MailStore::currentMonthKey(harness.clock.now()));
}

TEST(MailStoreStart, WithoutPersistedStateNothingIsLoadedAndThereIsNoCache)
{
    StoreHarness harness;
    harness.storeAccounts({sampleAccount(QStringLiteral("a@example.com"))});
    // An account is stored on purpose: the empty list below then proves that it was ignored, not
    // that there was nothing to read.
    auto store = harness.start(false);
    EXPECT_TRUE(store->accounts().isEmpty());
    EXPECT_EQ(store->mailCache(), nullptr);
    EXPECT_TRUE(store->isStartupFinished());
    EXPECT_FALSE(QFile::exists(harness.cachePath()));
}

TEST(MailStoreStart, OneStoredAccountIsSelectedAndTwoOpenTheUnifiedInbox)
{
    // Each pass has a harness of its own, so the second start sees nothing saved by the first.
    for (int count : {1, 2}) {
        StoreHarness harness;
        QList<MailAccount> accounts = {sampleAccount(QStringLiteral("a@example.com"))};
        if (count == 2)
            accounts.append(sampleAccount(QStringLiteral("imap:b@example.com"), MailProvider::imap));
        harness.storeAccounts(accounts);
        auto store = harness.start();
        EXPECT_EQ(store->accounts(), accounts);
        // The first account is selected in both cases; with two accounts the unified inbox is
        // switched on in addition to that selection.
        EXPECT_EQ(store->selectedAccountID(), QStringLiteral("a@example.com"));
        EXPECT_EQ(store->isUnifiedInboxSelected(), count == 2);
    }
}

TEST(MailStoreStart, AnUnopenableCacheLeavesTheStoreWorkingWithoutOne)
{
    StoreHarness harness;
    harness.storeAccounts({sampleAccount(QStringLiteral("a@example.com"))});
    MailStoreServices services = harness.services();
    // A plain file where the database's folder should be. (A folder at the database's own
    // place would be set aside and a fresh cache started.)
    {
        QFile blocker(harness.cachePath());
        // Opening for writing creates the file, and the end of the block closes it before the
        // store starts.
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    // The path runs through a regular file as if it were a folder, so neither the folder nor the
    // database can be created there.
    services.cacheDatabasePath = harness.cachePath() + QStringLiteral("/MailCache.sqlite3");
    auto store = harness.start(true, services);
    EXPECT_EQ(store->mailCache(), nullptr);
    EXPECT_EQ(store->accounts().size(), 1);
    // Losing the cache is not reported to the user: the accounts still load and no error message
    // is set.
    EXPECT_FALSE(store->errorMessage().has_value());
}

TEST(MailStoreStart, TheOpenAIKeyFlagFollowsTheStoredKey)
{
    for (const QByteArray &key : {QByteArray("sk-test"), QByteArray("")}) {
        StoreHarness harness;
        // For the empty key no item is stored at all, so the second pass covers a missing key.
        if (!key.isEmpty())
            harness.secrets.setItem(OpenAIKeyStore::defaultService, OpenAIKeyStore::defaultAccount, key);
        auto store = harness.start();
        EXPECT_EQ(store->aiKeyIsConfigured(), !key.isEmpty());
    }
    // A secret store that fails on every call counts as having no key, and the start still
    // completes.
    StoreHarness failing;
    failing.secrets.failAll(SecretStatus::notAvailable);
    EXPECT_FALSE(failing.start()->aiKeyIsConfigured());
}

TEST(MailStoreObservers, EveryStoreOfAnObservedListAdvancesTheRevisionByOne)
{
    StoreHarness harness;
    auto store = harness.start(false);
    QSignalSpy changed(store.get(), &MailStore::messagesByAccountChanged);
    // Several of these assign a value equal to the present one, such as the list to itself. They
    // must count too, so a setter that returned early on equal values would fail here.
    const std::vector<std::function<void()>> assignments = {
        [&] { store->setMessagesByAccount(store->messagesByAccount()); },
        [&] { store->setSentMessagesByAccount({}); },
        [&] { store->setMessagesByMailboxKey({}); },
        [&] { store->setSnoozedMessages({}); },
        [&] { store->setSearchResults(std::nullopt); },
        [&] { store->setSearchResults(QList<MailMessage>{}); },
    };
    for (const auto &assign : assignments) {
        const quint64 before = store->messageListRevision();
        assign();
        EXPECT_EQ(store->messageListRevision(), before + 1);
    }
    // Only the first of the six assignments touches messagesByAccount, so its signal comes once
    // although the revision moved six times.
    EXPECT_EQ(changed.count(), 1);
    // Accounts and the selected mailbox are not observed lists: changing them must leave the
    // revision as it is.
    const quint64 before = store->messageListRevision();
    store->setAccounts({sampleAccount(QStringLiteral("a@example.com"))});
    store->setSelectedMailbox(MailboxKind::sent);
    EXPECT_EQ(store->messageListRevision(), before);
}

TEST(MailStoreObservers, AssigningAnAISettingWritesBothAIKeysAtOnce)
{
    StoreHarness harness;
    auto store = harness.start(false);
    // Zero shows where the lower bound applies: the saved limit is raised to 1, while the property
    // keeps the 0 it was given.
    store->setAiMonthlyRequestLimit(0);
    const auto preferences = harness.defaults->data(QStringLiteral("aiPreferences.v1"));
    ASSERT_TRUE(preferences);
    EXPECT_EQ(json::parseDocument(*preferences).toObject().value(QStringLiteral("monthlyRequestLimit")).toInt(), 1);
    EXPECT_EQ(store->aiMonthlyRequestLimit(), 0);
    // Only the limit was assigned, yet the usage record is written along with the preferences.
    EXPECT_TRUE(harness.defaults->contains(QStringLiteral("aiMonthlyUsage.v1")));
}

TEST(MailStoreLifecycle, WithoutAPathTheCacheLivesInAPrivateAppFolder)
{
    StoreHarness harness;
    MailStoreServices services = harness.services();
    // With no path given, the store chooses the place itself, which the test expects to be the
    // harness's app folder.
    services.cacheDatabasePath.reset();
    auto store = harness.start(true, services);
    ASSERT_NE(store->mailCache(), nullptr);
    const QFileInfo folder(harness.appFolderPath());
    EXPECT_TRUE(QFile::exists(harness.appFolderPath() + QStringLiteral("/MailCache.sqlite3")));
    // The mask keeps only the read and enter bits of group and others, and none may remain. A
    // folder with mode 0700 gives an empty set; 0755 would leave all four bits.
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther),
              QFile::Permissions());
}

TEST(MailStoreLifecycle, TheCacheFolderAndFilesArePrivate)
{
    StoreHarness harness;
    harness.storeAccounts({sampleAccount(QStringLiteral("a@example.com"))});
    auto store = harness.start();
    ASSERT_NE(store->mailCache(), nullptr);
    // A write is needed before the files are checked, because SQLite makes the -wal and -shm files
    // when the database is used in write-ahead mode. The store stays alive through the loop, as
    // closing the last connection normally removes them.
    auto write = store->mailCache()->savePage({sampleMessage(QStringLiteral("a@example.com"), QStringLiteral("m1"), 10)},
                                              QStringLiteral("a@example.com"), MailboxKind::inbox, true, std::nullopt);
    pelmar::test::waitFor(std::move(write));
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QFileInfo info(harness.cachePath() + suffix);
        ASSERT_TRUE(info.exists()) << qPrintable(suffix);
        // Mode 0600 passes, while 0644 would leave the read bits of group and others. The side
        // files are checked as well because the -wal file can hold message data not yet moved into
        // the database.
        EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                  QFile::Permissions()) << qPrintable(suffix);
    }
}

} // namespace
} // namespace pelmar::test
