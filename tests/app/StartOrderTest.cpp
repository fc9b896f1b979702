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
#include "views/list/MessageListModel.h"
#include "views/reader/EmailHTMLView.h"
#include "views/reader/MessageBodyEngine.h"
#include "views/reader/MessageBodyPanel.h"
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

// The web engine's start holds the window for most of a second. It comes on its own once
// the list is painted and the store has started, so the first HTML message the user opens
// is shown in a page that was already running; the next message gets another new page.
TEST(StartOrder, TheWebEngineStartsAfterTheListSoTheFirstHTMLMessageOpensInARunningPage)
{
    if (MessageBodyEngine::unavailableReason())
        GTEST_SKIP() << "the web engine cannot start here";
    StoreHarness files;
    files.storeAccounts({sampleAccount(I, MailProvider::imap)});
    OnboardingController(*files.defaults).completeTour();
    QList<MailMessage> inbox{sampleMessage(I, QStringLiteral("plain"), 100)};
    for (int i = 0; i < 2; ++i) {
        MailMessage html = sampleMessage(I, QStringLiteral("html%1").arg(i), 90 - i);
        html.bodyHTML = QStringLiteral("<p>Newsletter <b>%1</b></p>").arg(i);
        inbox.append(html);
    }
    {
        MailCacheStore cache(files.cachePath());
        pelmar::test::waitFor(cache.open());
        pelmar::test::waitFor(cache.savePage(inbox, I, MailboxKind::inbox, true, std::nullopt));
    }
    // The server has the same mail: the start's refresh leaves the list as it was.
    ScriptedMailProvider provider;
    provider.pages.insert(ScriptedMailProvider::pageKey(QStringLiteral("inbox"), std::nullopt), MailPage{inbox, std::nullopt});
    QNetworkAccessManager network;
    PelmarApp::Dependencies dependencies;
    dependencies.defaults = files.defaults.get();
    dependencies.network = &network;
    dependencies.storeServices = files.services();
    dependencies.storeServices.imap = &provider;
    PelmarApp app(std::move(dependencies));
    MainWindow *window = app.openMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto *content = window->findChild<MainWindowContent *>();
    ASSERT_NE(content, nullptr);
    QSignalSpy painted(content, &MainWindowContent::cachedListsPainted);
    ASSERT_TRUE(content->hasPaintedCachedLists() || painted.wait(20000));
    StoreHarness::waitForStartup(app.store());

    // No click yet: the reader's next page is made and loaded by itself.
    auto *panel = window->findChild<MessageBodyPanel *>();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->standbyView() && panel->standbyView()->isWarm(); }, 30000));
    QPointer<EmailHTMLView> running = panel->standbyView();

    auto *listView = content->findChild<InboxView *>();
    ASSERT_NE(listView, nullptr);
    const auto open = [&](const QString &id) {
        const int row = listView->listModel().rowOf(MessageKey{I, id});
        ASSERT_GE(row, 0);
        QListView *list = listView->listView();
        const QRect place = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, list->viewport()->mapTo(window, place.center()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->message().id == id && panel->htmlView(); }, 10000));
    };
    open(QStringLiteral("html0"));
    EXPECT_EQ(panel->htmlView(), running.data());
    EXPECT_TRUE(panel->htmlView()->isVisible());
    EXPECT_EQ(panel->htmlView()->loadCount(), 1);

    // The next message is shown in a page no other body was in.
    open(QStringLiteral("html1"));
    EXPECT_NE(panel->htmlView(), running.data());
    EXPECT_EQ(panel->htmlView()->loadCount(), 1);
}

} // namespace
} // namespace pelmar::test
