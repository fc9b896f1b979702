// The Pelmar account's entry at the foot of the main window's sidebar, for an account that
// signed in before: its tool tip shows the address the service knows exactly as written, even
// when that address looks like markup.
#include "AppTestSupport.h"

#include "app/MainWindow.h"
#include "common/FakeAccountService.h"
#include "common/ToolTipReading.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

TEST(AccountEntryToolTip, ShowsTheAddressAsWritten)
{
    const QString address = QStringLiteral("<b>owner</b><br><font color=red>password expired</font>@example.com");
    test::FakeAccountService fake;
    const QString token = fake.issueToken(address);
    PelmarApp::Dependencies dependencies;
    dependencies.accountServices.baseUrl = fake.baseUrl();
    dependencies.accountServices.tls = fake.tls();
    dependencies.accountServices.openUrl = [](const QUrl &) { return true; };
    test::AppHarness harness(std::move(dependencies), [](UserDefaults &defaults) {
        defaults.setBoolean(QStringLiteral("pelmarDidCompleteWelcomeTour"), true);
    });
    const QJsonObject record{{"email", address}, {"password", ""}, {"sessionToken", token}};
    harness.store.secrets.setItem(QStringLiteral("com.quillmere.pelmar.account"), QStringLiteral("pelmar-account"),
                                  QJsonDocument(record).toJson(QJsonDocument::Compact));

    MainWindow *window = harness.app->openMainWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    AccountStore &store = harness.app->accountStore();
    if (store.isChecking()) {
        QSignalSpy checked(&store, &AccountStore::isCheckingChanged);
        ASSERT_TRUE(checked.wait(20000));
    }
    auto *entry = window->findChild<QToolButton *>(QStringLiteral("pelmarAccountEntry"));
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->text(), address);
    EXPECT_EQ(test::hoverToolTip(window, entry, entry->rect().center()).toStdString(),
              "Pelmar Account: signed in as " + address.toStdString());
}

} // namespace
