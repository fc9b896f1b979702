// A returning user's start through the real application and main window, over a real store
// and cache: the cached list is on screen before the store reads a secret, before the sync
// asks the provider for anything, before the account check and with no web view made; the
// secret read and the sync follow.
#include "app/MainWindow.h"
#include "app/PelmarApp.h"
#include "stores/ScriptedMailProvider.h"
#include "stores/StoreTestSupport.h"
#include "views/list/InboxView.h"
#include "views/shell/MainWindowRootView.h"
#include "views/shell/OnboardingController.h"
#include "views/window/MainWindowContent.h"

#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace pelmar::test {
namespace {

const QString I = QStringLiteral("imap:i@example.com");

struct AtFirstPaint
{
    int rows = -1;
    std::size_t secretCalls = 0;
    qsizetype providerCalls = 0;
    bool tasksRunning = false;
    bool startupFinished = false;
    qsizetype webViews = -1;
};

TEST(StartOrder, TheCachedListIsPaintedBeforeSecretsSyncAndTheAccountCheck)
{
    StoreHarness files;
    files.storeAccounts({sampleAccount(I, MailProvider::imap)});
    OnboardingController(*files.defaults).completeTour();
    {
        MailCacheStore cache(files.cachePath());
        pelmar::test::waitFor(cache.open());
        QList<MailMessage> inbox;
        for (int i = 0; i < 4; ++i)
            inbox.append(sampleMessage(I, QStringLiteral("m%1").arg(i), 100 - i));
        pelmar::test::waitFor(cache.savePage(inbox, I, MailboxKind::inbox, true, std::nullopt));
    }
    ScriptedMailProvider provider;
    PelmarApp::Dependencies dependencies;
    dependencies.defaults = files.defaults.get();
    dependencies.clock = &files.clock;
    dependencies.network = &files.network;
    dependencies.storeServices = files.services();
    dependencies.storeServices.imap = &provider;
    PelmarApp app(std::move(dependencies));

    MainWindow *window = app.openMainWindow();
    auto *content = window->findChild<MainWindowContent *>();
    ASSERT_NE(content, nullptr);
    AtFirstPaint seen;
    QObject::connect(content, &MainWindowContent::cachedListsPainted, content, [&] {
        if (auto *list = content->findChild<InboxView *>())
            seen.rows = list->listView()->model()->rowCount();
        seen.secretCalls = files.secrets.calls().size();
        seen.providerCalls = provider.calls.size();
        seen.tasksRunning = window->root()->taskRunner().isRunning();
        seen.startupFinished = app.store().isStartupFinished();
        seen.webViews = window->findChildren<QWebEngineView *>().size();
    });
    QSignalSpy painted(content, &MainWindowContent::cachedListsPainted);
    ASSERT_TRUE(painted.wait(20000));
    EXPECT_TRUE(content->hasPaintedCachedLists());
    EXPECT_EQ(seen.rows, 4);
    EXPECT_EQ(seen.secretCalls, 0u);
    EXPECT_EQ(seen.providerCalls, 0);
    EXPECT_FALSE(seen.tasksRunning);
    EXPECT_FALSE(seen.startupFinished);
    EXPECT_EQ(seen.webViews, 0);

    // Then, on the next turns: the store's Keychain read, the loops and the preload's pages.
    StoreHarness::waitForStartup(app.store());
    EXPECT_TRUE(window->root()->taskRunner().isRunning());
    EXPECT_FALSE(files.secrets.calls().empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider.count(QStringLiteral("mailboxPage ") + I) > 0; }, 20000));
    EXPECT_EQ(painted.count(), 1);
}

} // namespace
} // namespace pelmar::test
