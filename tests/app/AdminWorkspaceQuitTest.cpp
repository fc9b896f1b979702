// Quitting Pelmar while the admin workspace holds a session, through the app's own quit
// command (File ▸ Quit Pelmar and Ctrl+Q in the main window) and the application's real event
// loop: the session has ended at the TLS fake delegation service by the time the loop is over.
#include "AppTestSupport.h"

#include "app/AuxiliaryWindows.h"
#include "app/MainWindow.h"
#include "common/FakeDelegationService.h"
#include "platform/FakeClock.h"
#include "stores/delegation/AdminWorkspaceStore.h"
#include "views/delegation/AdminWorkspaceModel.h"
#include "views/delegation/AdminWorkspaceView.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

using test::FakeDelegationService;

// The delegation client's deadlines run on it; it outlives every detached logout.
FakeClock &delegationClock()
{
    static auto *clock = new FakeClock;
    return *clock;
}

void clickInWindow(QWidget *control)
{
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->isVisible() && control->isEnabled()) << control->objectName().toStdString();
    QWidget *window = control->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, control->mapTo(window, control->rect().center()));
}

enum class QuitPath { fileMenu, keyboard };

class AdminWorkspaceQuitTest : public ::testing::TestWithParam<QuitPath>
{
protected:
    AdminWorkspaceQuitTest()
    {
        fake.addUser(QStringLiteral("admin@example.org"), QStringLiteral("correct horse"), {QStringLiteral("m-1")});
        fake.addWorkspace({QStringLiteral("m-1"), QStringLiteral("owner-1"), QStringLiteral("Northwind"),
                           {{QStringLiteral("mb-sales"), QStringLiteral("sales@northwind.example"),
                             QStringLiteral("manageMail")}}});
        PelmarApp::Dependencies dependencies;
        dependencies.adminService =
            AdminMailService(fake.baseUrl(), AdminMailService::Transport{&delegationClock(), fake.tls()});
        harness = std::make_unique<test::AppHarness>(std::move(dependencies), [](UserDefaults &defaults) {
            defaults.setBoolean(QStringLiteral("pelmarDidCompleteWelcomeTour"), true);
        });
    }

    // The admin signs in to the Northwind workspace through the window's two steps.
    void signIn(AdminWorkspaceWindow *window)
    {
        auto *view = qobject_cast<AdminWorkspaceView *>(window->content());
        ASSERT_NE(view, nullptr);
        QTest::keyClicks(window->findChild<QLineEdit *>(QStringLiteral("adminEmailField")),
                         QStringLiteral("admin@example.org"));
        QTest::keyClicks(window->findChild<QLineEdit *>(QStringLiteral("adminPasswordField")),
                         QStringLiteral("correct horse"));
        QSignalSpy changed(&view->model(), &AdminWorkspaceModel::changed);
        clickInWindow(window->findChild<QAbstractButton *>(QStringLiteral("findMyWorkspacesButton")));
        while (view->model().choices().isEmpty())
            ASSERT_TRUE(changed.wait(20000));
        clickInWindow(window->findChild<QAbstractButton *>(QStringLiteral("openWorkspaceButton0")));
        while (!view->store().workspace())
            ASSERT_TRUE(changed.wait(20000)) << view->store().errorMessage().value_or(QString()).toStdString();
    }

    // File ▸ Quit Pelmar with the mouse, or Ctrl+Q.
    void quitAsTheUser(MainWindow *main)
    {
        if (GetParam() == QuitPath::keyboard) {
            QTest::keyClick(main, Qt::Key_Q, Qt::ControlModifier);
            return;
        }
        auto *file = main->findChild<QMenu *>(QStringLiteral("fileMenu"));
        QMenuBar *bar = main->menuBar();
        QTest::mouseClick(main->windowHandle(), Qt::LeftButton, {},
                          bar->mapTo(main, bar->actionGeometry(file->menuAction()).center()));
        if (!QTest::qWaitForWindowExposed(file)) {
            ADD_FAILURE() << "the File menu did not open";
            QCoreApplication::exit(98);
            return;
        }
        QAction *quit = harness->app->command(QStringLiteral("quitCommand"));
        QTest::mouseClick(file->windowHandle(), Qt::LeftButton, {}, file->actionGeometry(quit).center());
    }

    FakeDelegationService fake;
    std::unique_ptr<test::AppHarness> harness;
};

} // namespace

TEST_P(AdminWorkspaceQuitTest, QuittingWithTheAdminWorkspaceOpenSignsTheAdminOutAtTheService)
{
    MainWindow *main = harness->app->openMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    harness->app->command(QStringLiteral("openAdminWorkspaceCommand"))->trigger();
    AdminWorkspaceWindow *admin = harness->app->openAdminWorkspace();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(admin));
    signIn(admin);
    ASSERT_EQ(fake.issuedTokens().size(), 1);
    const QString token = fake.issuedTokens().last();
    ASSERT_EQ(fake.logoutCount(token), 0);

    // Back in the main window, the user quits while the application's event loop runs, as
    // in the program; a quit that never comes ends the loop with another status.
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    QTimer::singleShot(0, main, [this, main] { quitAsTheUser(main); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(30000);
    const int status = QApplication::exec();
    ASSERT_EQ(status, 0) << "the quit command never ended the event loop";
    // Nothing runs after the loop in the real program: the logout has reached the service.
    EXPECT_EQ(fake.logoutCount(token), 1);
    EXPECT_TRUE(fake.openSessions().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Paths, AdminWorkspaceQuitTest, ::testing::Values(QuitPath::fileMenu, QuitPath::keyboard),
                         [](const ::testing::TestParamInfo<QuitPath> &info) {
                             return info.param == QuitPath::fileMenu ? "FileMenu" : "CtrlQ";
                         });
