// A returning user's start through the real application and main window, over a real store
// and cache: the cached list is on screen before the store reads a secret, before the sync
// asks the provider for anything, before the account check, before the automatic update
// check and with no web view made; the secret read, the sync and the update check follow.
#include "app/MainWindow.h"
#include "app/PelmarApp.h"
#include "common/FakeHttpServer.h"
#include "platform/SoftwareUpdater.h"
#include "stores/ScriptedMailProvider.h"
#include "stores/StoreTestSupport.h"
#include "views/list/InboxView.h"
#include "views/shell/MainWindowRootView.h"
#include "views/shell/OnboardingController.h"
#include "views/window/MainWindowContent.h"

#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace pelmar::test {
namespace {

const QString I = QStringLiteral("imap:i@example.com");

// The application's network, counting the requests it is asked to make for one path: a
// request made counts at once, before any byte reaches a server.
class CountingNetwork : public QNetworkAccessManager
{
public:
    explicit CountingNetwork(QString path) : m_path(std::move(path)) {}
    int count = 0;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *body) override
    {
        if (request.url().path() == m_path)
            ++count;
        return QNetworkAccessManager::createRequest(op, request, body);
    }

private:
    QString m_path;
};

struct AtFirstPaint
{
    int rows = -1;
    std::size_t secretCalls = 0;
    qsizetype providerCalls = 0;
    bool tasksRunning = false;
    bool startupFinished = false;
    qsizetype webViews = -1;
    qsizetype updateChecks = -1;
};

TEST(StartOrder, TheCachedListIsPaintedBeforeSecretsSyncAndTheAccountCheck)
{
    StoreHarness files;
    files.storeAccounts({sampleAccount(I, MailProvider::imap)});
    OnboardingController(*files.defaults).completeTour();
    files.defaults->setBoolean(QString::fromLatin1(SoftwareUpdater::automaticChecksKey), true);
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
    CountingNetwork network(QStringLiteral("/appcast.json"));
    dependencies.network = &network;
    dependencies.storeServices = files.services();
    dependencies.storeServices.imap = &provider;
    // An update feed that answers nothing useful: only whether it was asked matters here.
    FakeHttpServer updateFeed(FakeHttpServer::Transport::tls);
    Configuration::Table build;
    build.insert(QStringLiteral("PelmarUpdatesFeedURL"), updateFeed.url(QStringLiteral("/appcast.json")).toString());
    dependencies.configuration = Configuration({}, build);
    dependencies.updatesPublicKey = QByteArray(32, '\x01');
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(updateFeed.caCertificates());
    dependencies.updatesTls = tls;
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
        seen.updateChecks = network.count;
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
    EXPECT_EQ(seen.updateChecks, 0);

    // Then, on the next turns: the store's Keychain read, the loops and the preload's pages.
    StoreHarness::waitForStartup(app.store());
    EXPECT_TRUE(window->root()->taskRunner().isRunning());
    EXPECT_FALSE(files.secrets.calls().empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider.count(QStringLiteral("mailboxPage ") + I) > 0; }, 20000));
    EXPECT_TRUE(updateFeed.waitForRequests(1, std::chrono::seconds(20)));
    EXPECT_EQ(painted.count(), 1);
}

} // namespace
} // namespace pelmar::test
