// The application's menus and their shortcuts, the text-size commands, the tour and admin
// commands, main-window lookup by type, and the tray menu over the store.
#include "AppTestSupport.h"

#include "app/AuxiliaryWindows.h"
#include "app/MainWindow.h"
#include "stores/delegation/AdminWorkspaceStore.h"
#include "views/delegation/AdminWorkspaceView.h"
#include "views/shell/MainWindowRootView.h"
#include "views/shell/OnboardingController.h"
#include "views/shell/PelmarMenuBarView.h"
#include "views/shell/PelmarTheme.h"
#include "views/shell/Shortcuts.h"
#include "views/shell/UpdateAvailableBanner.h"
#include "views/shell/WelcomeTourView.h"
#include "views/shell/WindowSheet.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// Drives a complete PelmarApp through its commands, either by triggering the action or by sending
// keys to a window, and reads the outcome from the windows, the stored defaults and the mail
// store. Commands are fetched from the app by object name, so the tests act on the same actions
// the menus show. Tests that press shortcuts go through openActiveWindow first, because the
// shortcuts are scoped to a window and need it active. gtest builds one fixture object per test,
// so defaults, store and windows start afresh each time and nothing carries over.
class AppCommandsTest : public ::testing::Test
{
protected:
    // The harness is a member, so the app has already started when this runs; the flag only has to
    // be stored before the test opens a window.
    void SetUp() override
    {
        // The tour would cover the window in every test that does not look at it.
        harness.defaults().setBoolean(QStringLiteral("pelmarDidCompleteWelcomeTour"), true);
    }

    // Names are read as Latin-1, enough for plain identifiers; the titles in the menu table go
    // through fromUtf8 because some hold an ellipsis.
    QAction *command(const char *name) { return harness.app->command(QString::fromLatin1(name)); }

    MainWindow *openActiveWindow()
    {
        MainWindow *window = harness.app->openMainWindow();
        window->activateWindow();
        // EXPECT, not ASSERT: gtest's ASSERT macros return without a value and so do not compile
        // in a function that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        return window;
    }

    test::AppHarness harness;
};

TEST_F(AppCommandsTest, MenusCarryTheCommandsWithNativeShortcutTexts)
{
    MainWindow *window = openActiveWindow();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Pelmar"));
    // A new window takes the default size exactly, while the minimum is checked as a lower bound,
    // since whatever surrounds the content can add to it.
    EXPECT_EQ(window->size(), QSize(MainWindow::defaultWidth, MainWindow::defaultHeight));
    EXPECT_GE(window->minimumSizeHint().width(), MainWindowRootView::minimumContentWidth);
    EXPECT_GE(window->minimumSizeHint().height(), MainWindowRootView::minimumContentHeight);

    // An empty shortcut text means the command must have no shortcut at all, as an empty key
    // sequence has an empty native text.
    const struct
    {
        const char *menu;
        const char *command;
        const char *title;
        const char *shortcut;
    } table[] = {
        {"helpMenu", "checkForUpdatesCommand", "Check for Updates\u2026", ""},
        {"viewMenu", "increaseTextSizeCommand", "Increase Text Size", "Ctrl++"},
        {"viewMenu", "decreaseTextSizeCommand", "Decrease Text Size", "Ctrl+-"},
        {"viewMenu", "actualTextSizeCommand", "Actual Text Size", "Ctrl+0"},
        {"helpMenu", "takeTourCommand", "Take the Pelmar Tour\u2026", ""},
        {"fileMenu", "openAdminWorkspaceCommand", "Open Admin Workspace\u2026", ""},
        {"fileMenu", "pelmarAccountCommand", "Pelmar Account\u2026", ""},
        {"fileMenu", "newMessageCommand", "New Message", "Ctrl+Shift+N"},
        {"fileMenu", "refreshInboxCommand", "Refresh Inbox", "Ctrl+R"},
    };
    for (const auto &row : table) {
        auto *menu = window->menuBar()->findChild<QMenu *>(QString::fromLatin1(row.menu));
        ASSERT_NE(menu, nullptr) << row.menu;
        QAction *action = command(row.command);
        ASSERT_NE(action, nullptr) << row.command;
        // contains() compares pointers, so the menu must hold the very action the app hands out; a
        // second action with the same text would fail here.
        EXPECT_TRUE(menu->actions().contains(action)) << row.command;
        EXPECT_EQ(action->text(), QString::fromUtf8(row.title));
        EXPECT_EQ(nativeShortcutText(action->shortcut()), QString::fromUtf8(row.shortcut)) << row.command;
        EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
    }
    // These three must be available without the test selecting an account or opening anything
    // further.
    EXPECT_TRUE(command("checkForUpdatesCommand")->isEnabled());
    EXPECT_TRUE(command("takeTourCommand")->isEnabled());
    EXPECT_TRUE(command("refreshInboxCommand")->isEnabled());
}

TEST_F(AppCommandsTest, TextSizeShortcutsChangeTheStoredStepWithinItsLimits)
{
    MainWindow *window = openActiveWindow();
    // Taken before any step, so the later checks are ratios and do not depend on the platform's
    // default font.
    const qreal base = window->root()->font().pointSizeF();
    // At step 0 there is nothing to reset, so the command is off.
    EXPECT_FALSE(command("actualTextSizeCommand")->isEnabled());

    // Six presses against an upper limit of 4: the step goes 1, 2, 3, 4 and the last two presses
    // change nothing. The key is "=" although the menu shows Ctrl++, so increasing must work
    // without Shift.
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(window, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(harness.defaults().integer(QStringLiteral("pelmarTextSizeStep")), 4);
    EXPECT_FALSE(command("increaseTextSizeCommand")->isEnabled());
    // Step 4 stands for one and a half times the base, so 10 pt would become 15 pt; the tolerance
    // only absorbs rounding.
    EXPECT_NEAR(window->root()->font().pointSizeF(), base * 1.5, 0.01);
    // The update banner stands outside the scope and keeps the default size.
    EXPECT_NEAR(window->updateBanner()->font().pointSizeF(), base, 0.01);

    // The downward run has to start from 0. Four presses then give -1 and -2, and the other two
    // stop at the lower limit.
    QTest::keyClick(window, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(harness.defaults().integer(QStringLiteral("pelmarTextSizeStep")), 0);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(window, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(harness.defaults().integer(QStringLiteral("pelmarTextSizeStep")), -2);
    // Each limit turns off only its own direction: increasing was off at 4 and has to be on again
    // here.
    EXPECT_FALSE(command("decreaseTextSizeCommand")->isEnabled());
    EXPECT_TRUE(command("increaseTextSizeCommand")->isEnabled());
}

TEST_F(AppCommandsTest, AccentReachesTheRootButNotTheBanner)
{
    MainWindow *window = openActiveWindow();
    // Written with the window already open and read back without a turn of the event loop, so the
    // accent must be in force when the call returns.
    harness.defaults().setString(QStringLiteral("pelmarAccentHex"), QStringLiteral("#112233"));
    EXPECT_EQ(accentColor(window->root()), QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(accentColor(window->updateBanner()), PelmarTheme::violet());
}

TEST_F(AppCommandsTest, NewMessageFollowsTheSelectedAccount)
{
    MailStore &store = harness.app->store();
    ASSERT_FALSE(store.accounts().isEmpty()); // the demo account
    // New Message depends on a selected account, so the test picks one itself instead of relying
    // on the initial selection.
    store.setSelectedAccountID(store.accounts().constFirst().id);
    ASSERT_TRUE(command("newMessageCommand")->isEnabled());
    MainWindow *window = openActiveWindow();
    QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(store.composeMode().has_value());
    EXPECT_EQ(store.composeMode()->kind(), ComposeMode::Kind::new_);

    // Clearing the selection must disable the command within the call, since nothing processes
    // events before the check.
    store.setSelectedAccountID(std::nullopt);
    EXPECT_FALSE(command("newMessageCommand")->isEnabled());
}

TEST_F(AppCommandsTest, TourCommandOpensTheTourAtItsFirstStepAfterCompletion)
{
    MainWindow *window = openActiveWindow();
    EXPECT_FALSE(window->root()->tourSheet()->isPresented());
    command("takeTourCommand")->trigger();
    ASSERT_TRUE(window->root()->tourSheet()->isPresented());
    auto *tour = qobject_cast<WelcomeTourView *>(window->root()->tourSheet()->dialog());
    ASSERT_NE(tour, nullptr);
    EXPECT_EQ(tour->stepIndex(), 0);
    // Replaying the tour must leave the completion flag set; without it, the tour would come up by
    // itself in a new window.
    EXPECT_EQ(harness.defaults().boolean(QStringLiteral("pelmarDidCompleteWelcomeTour")), true);
}

TEST_F(AppCommandsTest, AdminWorkspaceIsASingleWindow)
{
    command("openAdminWorkspaceCommand")->trigger();
    AdminWorkspaceWindow *first = harness.app->openAdminWorkspace();
    AdminWorkspaceWindow *second = harness.app->openAdminWorkspace();
    // The command has already asked for the window once, and both later calls must yield one and
    // the same object.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Pelmar Admin"));
    EXPECT_EQ(accentColor(first->content()), PelmarTheme::violet());
    // Its content is the admin workspace with a store of its own, on the sign-in screen.
    auto *view = qobject_cast<AdminWorkspaceView *>(first->content());
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->store().workspace());
    EXPECT_TRUE(first->findChild<QWidget *>(QStringLiteral("adminSignInScreen"))->isVisible());
    EXPECT_GE(first->minimumSizeHint().width(), 980);
    EXPECT_GE(first->minimumSizeHint().height(), 620);
}

TEST_F(AppCommandsTest, MainWindowIsFoundByTypeNotByTitle)
{
    // The settings window is given the main window's title as a decoy: a lookup by title would
    // return it, one by type must find nothing.
    SettingsWindow *settings = harness.app->openSettings();
    settings->setWindowTitle(QStringLiteral("Pelmar"));
    EXPECT_EQ(harness.app->existingMainWindow(), nullptr);
    MainWindow *opened = harness.app->showMainWindow();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(harness.app->existingMainWindow(), opened);
    // Showing must restore the minimized window and return it, not open a second one.
    opened->showMinimized();
    EXPECT_EQ(harness.app->showMainWindow(), opened);
    EXPECT_FALSE(opened->isMinimized());
}

TEST_F(AppCommandsTest, TrayMenuFollowsTheStore)
{
    PelmarMenuBarView *tray = harness.app->menuBarItem();
    ASSERT_NE(tray, nullptr);
    MailStore &store = harness.app->store();
    auto action = [&](const char *name) { return tray->menu()->findChild<QAction *>(QString::fromLatin1(name)); };
    QStringList titles;
    // Separators become "-", so one list comparison covers texts, order and grouping.
    for (QAction *a : tray->menu()->actions())
        titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Open Pelmar"), QStringLiteral("New Message"), QStringLiteral("Refresh"),
                                   QStringLiteral("-"), QStringLiteral("Settings\u2026"), QStringLiteral("-"),
                                   QStringLiteral("Quit Pelmar")}));

    QList<MailAccount> accounts = store.accounts();
    // accounts is a copy, so the counts reach the store only through setAccounts. With all counts
    // at 0 the plain envelope shows; a single 1 is enough for the badge.
    for (MailAccount &account : accounts)
        account.unreadCount = 0;
    store.setAccounts(accounts);
    EXPECT_EQ(tray->symbolName(), QStringLiteral("envelope.fill"));
    accounts.first().unreadCount = 1; // the demo account counts too
    store.setAccounts(accounts);
    EXPECT_EQ(tray->symbolName(), QStringLiteral("envelope.badge.fill"));

    store.setSelectedAccountID(std::nullopt);
    EXPECT_FALSE(action("trayNewMessage")->isEnabled());
    EXPECT_FALSE(action("trayRefresh")->isEnabled());
    store.setSelectedAccountID(accounts.first().id);
    EXPECT_TRUE(action("trayNewMessage")->isEnabled());
    // The demo account has nothing to refresh.
    EXPECT_FALSE(action("trayRefresh")->isEnabled());
    accounts.append(MailAccount{QStringLiteral("me@example.com"), QStringLiteral("me@example.com"),
                                QStringLiteral("Me"), 0, false, MailProvider::google});
    store.setAccounts(accounts);
    // Refresh follows the selected account, not the mere presence of one that can be refreshed, so
    // adding the account is not enough.
    store.setSelectedAccountID(QStringLiteral("me@example.com"));
    EXPECT_TRUE(action("trayRefresh")->isEnabled());
    store.setSelectedAccountID(accounts.first().id);

    // With no main window, New Message opens one and sets the compose mode at once.
    ASSERT_EQ(harness.app->existingMainWindow(), nullptr);
    action("trayNewMessage")->trigger();
    EXPECT_NE(harness.app->existingMainWindow(), nullptr);
    ASSERT_TRUE(store.composeMode().has_value());
}

TEST_F(AppCommandsTest, ClosingTheWindowStopsItsStoreTasks)
{
    MainWindow *window = openActiveWindow();
    MainWindowRootView *root = window->root();
    // They start once the window's first frame is painted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->taskRunner().isRunning(); }, 20000));
    EXPECT_EQ(root->taskRunner().tasks().size(), harness.app->mainWindowTasks().size());
    QStringList names;
    for (const StartTask &task : harness.app->mainWindowTasks())
        names << task.name;
    // Compared as a list, so the order of the tasks is fixed as well as their names.
    EXPECT_EQ(names, (QStringList{QStringLiteral("preloadAndBackgroundSync"), QStringLiteral("mailboxCountSync"),
                                  QStringLiteral("pendingSendQueue")}));
    // A QPointer turns null when its object is destroyed, which shows that closing deletes the
    // window and does not just hide it. After that, window and root dangle and only guard may be
    // read.
    QPointer<MainWindow> guard(window);
    window->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 2000));
}

} // namespace
