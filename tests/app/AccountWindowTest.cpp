// The Pelmar account in the application: the main window starts the store and shows its
// "Pelmar Account" alert once checking ends; File → Pelmar Account… and the sidebar's foot open
// the sign-in window, which closes once the sign-in is accepted by the TLS fake service; every
// control of that window takes the mouse where it is drawn.
#include "AppTestSupport.h"

#include "app/AuxiliaryWindows.h"
#include "app/MainWindow.h"
#include "common/FakeAccountService.h"
#include "views/shell/Alerts.h"
#include "views/shell/MainWindowRootView.h"

#include <QAbstractButton>
#include <QAction>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// Holds the fake service, the application harness and the links the application asked to open.
// Starting is a step of its own, not part of the constructor, so that a test can queue server
// replies first, as the start-up failure test does.
class AccountWindowTest : public ::testing::Test
{
protected:
    AccountWindowTest()
    {
        fake.addUser(QStringLiteral("owner@example.com"), QStringLiteral("secret"));
    }

    // Has to run before `harness` is used, which is null until then.
    void start()
    {
        PelmarApp::Dependencies dependencies;
        dependencies.accountServices.baseUrl = fake.baseUrl();
        dependencies.accountServices.tls = fake.tls();
        // Records the link and reports it as opened, so no browser starts and a test can inspect
        // the URL.
        dependencies.accountServices.openUrl = [this](const QUrl &url) {
            opened.append(url);
            return true;
        };
        harness = std::make_unique<test::AppHarness>(std::move(dependencies), [](UserDefaults &defaults) {
            defaults.setBoolean(QStringLiteral("pelmarDidCompleteWelcomeTour"), true);
        });
    }

    // Returns at once when no check is running, because the spy would then wait for a change that
    // has already happened. ASSERT_TRUE leaves only this helper: after a timeout of 20 seconds the
    // test is marked as failed but its next lines still run.
    void waitUntilChecked(AccountStore &store)
    {
        if (!store.isChecking())
            return;
        QSignalSpy spy(&store, &AccountStore::isCheckingChanged);
        ASSERT_TRUE(spy.wait(20000));
    }

    // Gives null when none is showing. Visibility is tested because a closed window can stay among
    // the top-level widgets until it is deleted.
    static AccountSignInWindow *visibleSignInWindow()
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<AccountSignInWindow *>(widget); found && found->isVisible())
                return found;
        return nullptr;
    }

    // As the user does it: the press goes to the window at the control's place, so the
    // window's own hit-testing decides which widget gets it.
    static void clickAt(QWidget *control)
    {
        QWidget *window = control->window();
        // Given the widget itself, QTest would deliver the click to it even if another widget
        // covered it. The centre is mapped to window coordinates: a control of 100 by 20 at (30,
        // 40) is pressed at (79, 49). The window must have been shown, or it has no handle.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, control->mapTo(window, control->rect().center()));
    }

    // Keys go to the window and from there to the widget with the focus, so click the field first.
    // Latin-1 text only: toLatin1() turns other characters into 0.
    static void typeInto(QWidget *window, const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(window->windowHandle(), c.toLatin1());
    }

    // Declared before the harness and so destroyed after it: the service is still there while the
    // application shuts down.
    test::FakeAccountService fake;
    std::unique_ptr<test::AppHarness> harness;
    QList<QUrl> opened;
};

} // namespace

// Starts with no stored account, so the entry shows its general title first. The test then follows
// one sign-in through the window, the sidebar entry and the secret store, and opens the window a
// second time.
TEST_F(AccountWindowTest, SignInFromTheFileMenuClosesTheWindowAndTheSidebarShowsTheAccount)
{
    start();
    MainWindow *window = harness->app->openMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    AccountStore &store = harness->app->accountStore();
    waitUntilChecked(store);
    EXPECT_FALSE(store.isChecking());

    auto *entry = window->findChild<QToolButton *>(QStringLiteral("pelmarAccountEntry"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->text(), QStringLiteral("Pelmar Account\u2026"));

    harness->app->command(QStringLiteral("pelmarAccountCommand"))->trigger();
    // Searched for without waiting, so the command has to show the window before trigger()
    // returns.
    AccountSignInWindow *accountWindow = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<AccountSignInWindow *>(widget); found && found->isVisible())
            accountWindow = found;
    ASSERT_TRUE(accountWindow);
    EXPECT_EQ(accountWindow->windowTitle(), QStringLiteral("Pelmar Account"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(accountWindow));

    QTest::keyClicks(accountWindow->findChild<QLineEdit *>(QStringLiteral("accountEmailField")),
                     QStringLiteral("owner@example.com"));
    QTest::keyClicks(accountWindow->findChild<QLineEdit *>(QStringLiteral("accountPasswordField")),
                     QStringLiteral("secret"));
    // Set up before the click so that the signal cannot be missed. Waiting for destroyed shows
    // that the window is deleted and not merely hidden; `accountWindow` must not be used after
    // this.
    QSignalSpy closed(accountWindow, &QObject::destroyed);
    QTest::mouseClick(accountWindow->findChild<QPushButton *>(QStringLiteral("logInButton")), Qt::LeftButton);
    ASSERT_TRUE(closed.wait(20000));
    EXPECT_EQ(entry->text(), QStringLiteral("owner@example.com"));
    // Checks only that a record exists under this key, not what it contains.
    EXPECT_TRUE(harness->store.secrets.item(QStringLiteral("com.quillmere.pelmar.account"), QStringLiteral("pelmar-account")));

    // The sidebar's entry opens the window again, with the address filled in.
    QTest::mouseClick(entry, Qt::LeftButton);
    AccountSignInWindow *again = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<AccountSignInWindow *>(widget); found && found->isVisible())
            again = found;
    ASSERT_TRUE(again);
    EXPECT_EQ(again->findChild<QLineEdit *>(QStringLiteral("accountEmailField"))->text(),
              QStringLiteral("owner@example.com"));
    again->close();
}

// Holds the server's reply back to stop the start-up check midway, looks at the state there, then
// releases the reply and expects the alert.
TEST_F(AccountWindowTest, AStartUpFailureShowsThePelmarAccountAlertOnceCheckingEnds)
{
    test::FakeHttpResponse failing =
        test::FakeHttpResponse::json(500, R"({"message":"The account service is down for maintenance."})");
    failing.hold = true;
    // Queued before start(), so the reply is waiting when the application first asks for a
    // session.
    fake.server.enqueue("POST", QStringLiteral("/api/session"), failing);
    start();
    // Stored before the main window opens, since opening it starts the account store.
    harness->store.secrets.setItem(QStringLiteral("com.quillmere.pelmar.account"), QStringLiteral("pelmar-account"),
                                   R"({"email":"owner@example.com","password":"","sessionToken":"t"})");
    MainWindow *window = harness->app->openMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    AccountStore &store = harness->app->accountStore();
    // Once the request has arrived and its reply is held, the check cannot finish, so the next two
    // expectations do not depend on timing.
    ASSERT_TRUE(fake.server.waitForRequests(1));
    EXPECT_TRUE(store.isChecking());
    EXPECT_FALSE(window->root()->accountAlert()->box());
    fake.server.releaseHeld();
    waitUntilChecked(store);

    QMessageBox *alert = window->root()->accountAlert()->box();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), QStringLiteral("Pelmar Account"));
    // The text comes from the `message` field of the 500 reply, so the service's own words reach
    // the user.
    EXPECT_EQ(alert->informativeText(), QStringLiteral("The account service is down for maintenance."));
    QAbstractButton *ok = alert->buttons().value(0);
    ASSERT_TRUE(ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    // Pressing the button must clear the error in the store as well as close the box.
    EXPECT_FALSE(store.errorMessage());
}

// Uses the controls in an order that matters: the address is typed first because the
// forgotten-password link carries it, and Log In comes last because success deletes the window.
TEST_F(AccountWindowTest, EveryControlOfTheSignInWindowTakesAClickAtItsPlace)
{
    start();
    MainWindow *window = harness->app->openMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    AccountStore &store = harness->app->accountStore();
    waitUntilChecked(store);

    auto *entry = window->findChild<QToolButton *>(QStringLiteral("pelmarAccountEntry"));
    ASSERT_TRUE(entry);
    clickAt(entry);
    AccountSignInWindow *accountWindow = visibleSignInWindow();
    ASSERT_TRUE(accountWindow);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(accountWindow));
    auto *email = accountWindow->findChild<QLineEdit *>(QStringLiteral("accountEmailField"));
    auto *password = accountWindow->findChild<QLineEdit *>(QStringLiteral("accountPasswordField"));
    auto *logIn = accountWindow->findChild<QPushButton *>(QStringLiteral("logInButton"));
    auto *forgot = accountWindow->findChild<QPushButton *>(QStringLiteral("forgotPasswordButton"));
    auto *invited = accountWindow->findChild<QPushButton *>(QStringLiteral("invitedAdminButton"));
    ASSERT_TRUE(email && password && logIn && forgot && invited);

    clickAt(email);
    // The focus shows that the press reached this field and nothing lying over it; the typing that
    // follows depends on it.
    EXPECT_EQ(accountWindow->focusWidget(), email);
    typeInto(accountWindow, QStringLiteral("owner@example.com"));
    EXPECT_EQ(email->text(), QStringLiteral("owner@example.com"));
    clickAt(password);
    EXPECT_EQ(accountWindow->focusWidget(), password);
    typeInto(accountWindow, QStringLiteral("secret"));
    EXPECT_EQ(password->text(), QStringLiteral("secret"));

    clickAt(forgot);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front().path(), QStringLiteral("/account/forgot-password"));
    // Decoded fully, so the comparison holds whether the @ was sent as it is or as %40.
    EXPECT_EQ(QUrlQuery(opened.front()).queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded),
              QStringLiteral("owner@example.com"));

    clickAt(invited);
    AdminWorkspaceWindow *admin = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<AdminWorkspaceWindow *>(widget); found && found->isVisible())
            admin = found;
    ASSERT_TRUE(admin) << "the invited admin's workspace did not open";
    admin->close();

    // None of the clicks so far may have sent a sign-in, so the single request counted below must
    // come from the Log In button.
    EXPECT_TRUE(fake.sessionRequests().isEmpty());
    ASSERT_TRUE(logIn->isEnabled());
    QSignalSpy closed(accountWindow, &QObject::destroyed);
    clickAt(logIn);
    ASSERT_TRUE(closed.wait(20000)) << "the sign-in was not accepted";
    const QList<test::RecordedRequest> sent = fake.sessionRequests();
    // One click must send exactly one request, carrying the address and password as typed.
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(sent.front().body).object();
    EXPECT_EQ(body.value(QStringLiteral("email")).toString(), QStringLiteral("owner@example.com"));
    EXPECT_EQ(body.value(QStringLiteral("password")).toString(), QStringLiteral("secret"));
    EXPECT_EQ(store.accountEmail(), QStringLiteral("owner@example.com"));
}
