// The account sign-in form offscreen over a real account store and the TLS fake account
// service: the button follows the store, Return and clicks sign in, a rejection shows its
// line, the reset link opens the page, and a screenshot for people to look at.
#include "views/account/AccountSignInView.h"

#include "common/FakeAccountService.h"
#include "common/TestWait.h"
#include "platform/InMemorySecretStore.h"
#include "stores/account/AccountStore.h"
#include "views/shell/Screenshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace pelmar;
using pelmar::test::FakeAccountService;

namespace {

// Each test gets its own fake service, secret store, account store and form. Members are destroyed
// in reverse order, so the view goes before the store it was built on, and the store before the
// network manager and the secrets it received as pointers. Keep that order when adding members.
class AccountSignInFixture : public ::testing::Test
{
protected:
    AccountSignInFixture()
    {
        fake.addUser(QStringLiteral("owner@example.com"), QStringLiteral("secret"));
        AccountStoreServices services;
        services.network = &network;
        services.secrets = &secrets;
        // Address and TLS settings both come from the fake, so the store's requests end up in the
        // server whose request count the tests read.
        services.baseUrl = fake.baseUrl();
        services.tls = fake.tls();
        services.configuration = Configuration({}, {});
        // Links are recorded instead of opened, and true is reported back as success, so no
        // browser starts during a run.
        services.openUrl = [this](const QUrl &url) {
            opened.append(url);
            return true;
        };
        store = std::make_unique<AccountStore>(std::move(services));
        view = std::make_unique<AccountSignInView>(*store, [this] { ++adminWindowOpened; });
        view->resize(620, 640);
    }

    void show()
    {
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Looks a widget up by object name at any depth below the view. A missing name is reported as
    // a failure but does not stop the test, and null is returned.
    template <class T>
    T *find(const char *name) const
    {
        T *found = view->findChild<T *>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }

    // Waits for the store's exchange to end (its checking flag going false).
    void waitUntilChecked()
    {
        // An exchange that has already ended sends no further change signal, so without this
        // return the wait below would run its full 20 seconds and fail.
        if (!store->isChecking())
            return;
        QSignalSpy spy(store.get(), &AccountStore::isCheckingChanged);
        ASSERT_TRUE(spy.wait(20000));
        EXPECT_FALSE(store->isChecking());
    }

    QNetworkAccessManager network;
    FakeAccountService fake;
    InMemorySecretStore secrets;
    std::unique_ptr<AccountStore> store;
    std::unique_ptr<AccountSignInView> view;
    QList<QUrl> opened;
    int adminWindowOpened = 0;
};

} // namespace

TEST_F(AccountSignInFixture, LogInWaitsForStartUpThenSignsInWithReturn)
{
    // The form is shown before bootstrap() on purpose here: the state during start-up can be seen
    // only while the store has not been started.
    show();
    auto *email = find<QLineEdit>("accountEmailField");
    auto *password = find<QLineEdit>("accountPasswordField");
    auto *logIn = find<QPushButton>("logInButton");
    QTest::keyClicks(email, QStringLiteral("  Owner@Example.com"));
    QTest::keyClicks(password, QStringLiteral("secret"));
    // Start-up has not finished: the button shows progress and Return starts nothing.
    EXPECT_FALSE(logIn->isEnabled());
    EXPECT_TRUE(find<QWidget>("logInProgress")->isVisible());
    QTest::keyClick(password, Qt::Key_Return);
    // A zero count shows that the Return press was ignored rather than queued or answered with an
    // error from the service.
    EXPECT_EQ(fake.server.requestCount(), 0);

    pelmar::test::waitFor(store->bootstrap());
    EXPECT_TRUE(logIn->isEnabled());
    EXPECT_EQ(logIn->text(), QStringLiteral("Log in"));
    // The spy has to exist before Return is pressed, or a signal sent early would be missed. The
    // button is then checked before any event loop runs, so it must go grey within the key press
    // itself.
    QSignalSpy accepted(store.get(), &AccountStore::signInAccepted);
    QTest::keyClick(password, Qt::Key_Return);
    EXPECT_FALSE(logIn->isEnabled());
    ASSERT_TRUE(accepted.wait(20000));
    EXPECT_EQ(store->accountEmail(), QStringLiteral("owner@example.com"));
    // The form keeps what was typed.
    EXPECT_EQ(password->text(), QStringLiteral("secret"));
    EXPECT_EQ(email->text(), QStringLiteral("  Owner@Example.com"));
    EXPECT_FALSE(find<QLabel>("accountRejectionLine")->isVisible());
}

TEST_F(AccountSignInFixture, RejectionShowsItsLineAndNoAlert)
{
    // With start-up finished before the form appears, the button is enabled by the time the click
    // arrives; a click on a disabled button would send nothing.
    pelmar::test::waitFor(store->bootstrap());
    show();
    QTest::keyClicks(find<QLineEdit>("accountEmailField"), QStringLiteral("owner@example.com"));
    QTest::keyClicks(find<QLineEdit>("accountPasswordField"), QStringLiteral("wrong"));
    QTest::mouseClick(find<QPushButton>("logInButton"), Qt::LeftButton);
    waitUntilChecked();
    EXPECT_TRUE(find<QLabel>("accountRejectionLine")->isVisible());
    // A wrong password is told only by the line in the form. The store's general error message
    // stays empty, and no credentials are kept.
    EXPECT_FALSE(store->errorMessage());
    EXPECT_FALSE(store->credentials());
}

TEST_F(AccountSignInFixture, BlankEmailReachesTheStoresMessage)
{
    pelmar::test::waitFor(store->bootstrap());
    show();
    QTest::keyClicks(find<QLineEdit>("accountEmailField"), QStringLiteral("   "));
    QTest::keyClicks(find<QLineEdit>("accountPasswordField"), QStringLiteral("pw"));
    // Blank text does not disable the button. The check for empty fields happens in the store,
    // which sets its message without sending a request, hence the count of zero below.
    ASSERT_TRUE(find<QPushButton>("logInButton")->isEnabled());
    QTest::mouseClick(find<QPushButton>("logInButton"), Qt::LeftButton);
    EXPECT_EQ(store->errorMessage(), AccountStore::emptyFieldsSentence);
    EXPECT_EQ(fake.server.requestCount(), 0);
}

TEST_F(AccountSignInFixture, LinksOpenTheResetPageAndTheAdminWorkspace)
{
    // No bootstrap() here: both links have to work while the store is still starting up and Log in
    // is disabled.
    show();
    QTest::mouseClick(find<QPushButton>("forgotPasswordButton"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front().toString(), fake.baseUrl().toString() + QStringLiteral("account/forgot-password"));
    QTest::mouseClick(find<QPushButton>("invitedAdminButton"), Qt::LeftButton);
    EXPECT_EQ(adminWindowOpened, 1);
}

TEST_F(AccountSignInFixture, AStoredAccountPrefillsTheEmailButNotOverTypedText)
{
    const QString token = fake.issueToken(QStringLiteral("owner@example.com"));
    // The credentials must be in the secret store before bootstrap() runs, since that is when the
    // account is loaded.
    secrets.setItem(AccountCredentialStore::defaultService, AccountCredentialStore::defaultAccount,
                    json::encode(PelmarCredentials{QStringLiteral("owner@example.com"), QString(), token}));
    pelmar::test::waitFor(store->bootstrap());
    show();
    EXPECT_EQ(find<QLineEdit>("accountEmailField")->text(), QStringLiteral("owner@example.com"));

    // A second form over the same store gets its text before it is first shown. Showing it must
    // not replace that text with the stored address. The empty callback is enough because the
    // admin button is not pressed here.
    AccountSignInView typed(*store, {});
    typed.findChild<QLineEdit *>(QStringLiteral("accountEmailField"))->setText(QStringLiteral("other@example.com"));
    typed.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&typed));
    EXPECT_EQ(typed.findChild<QLineEdit *>(QStringLiteral("accountEmailField"))->text(), QStringLiteral("other@example.com"));
}

TEST_F(AccountSignInFixture, Screenshot)
{
    pelmar::test::waitFor(store->bootstrap());
    show();
    QTest::keyClicks(find<QLineEdit>("accountEmailField"), QStringLiteral("owner@example.com"));
    QTest::keyClicks(find<QLineEdit>("accountPasswordField"), QStringLiteral("wrong"));
    QTest::mouseClick(find<QPushButton>("logInButton"), Qt::LeftButton);
    // The picture must show the finished rejection, so the exchange has to end first. The test
    // itself only checks that a file path came back; the look of the form is judged by eye.
    waitUntilChecked();
    const QString path = saveScreenshot(view.get(), QStringLiteral(PELMAR_BINARY_DIR "/screenshots/account"),
                                        QStringLiteral("account-sign-in-rejected"));
    EXPECT_FALSE(path.isEmpty());
}
