// Pelmar started again after it ended during a delivery: the main window's banner shows the
// whole sentence about the send that may have gone out, wrapped over as many lines as it
// takes, and its Retry, clicked where the user sees it, hands the send back to the queue.
#include "AppTestSupport.h"

#include "app/MainWindow.h"
#include "support/files/PendingSendPersistence.h"
#include "views/composer/PendingSendBanner.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

const QString accountID = QStringLiteral("imap:me@example.com");

// Until every deferred update and layout request has run, so that geometry is what the
// user sees.
void settleLayouts()
{
    for (int pass = 0; pass < 3; ++pass) {
        QObject marker;
        QSignalSpy done(&marker, &QObject::objectNameChanged);
        QMetaObject::invokeMethod(
            &marker, [&] { marker.setObjectName(QStringLiteral("settled")); }, Qt::QueuedConnection);
        ASSERT_TRUE(done.wait(20000));
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

void clickInWindow(QWidget *control)
{
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->isVisible() && control->isEnabled()) << control->objectName().toStdString();
    QWidget *window = control->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, control->mapTo(window, control->rect().center()));
}

} // namespace

TEST(InterruptedSendBanner, TheWholeSentenceShowsWrappedAndRetryIsWithinReach)
{
    // The files a process left behind when it ended while the server held its reply.
    test::StoreHarness files;
    PendingSend interrupted;
    interrupted.id = QUuid::createUuid();
    interrupted.accountID = accountID;
    interrupted.message.deliveryID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    interrupted.message.to = QStringLiteral("Ann <ann@example.com>");
    interrupted.message.subject = QStringLiteral("Quarterly figures");
    interrupted.message.body = QStringLiteral("Attached.");
    interrupted.sendAt = files.clock.now();
    interrupted.createdAt = files.clock.now();
    interrupted.deliveryStartedAt = files.clock.now();
    const AppFolder folder = *files.services().appFolder;
    ASSERT_TRUE(QDir().mkpath(files.appFolderPath()));
    PendingSendPersistence(folder).save({interrupted});

    PelmarApp::Dependencies dependencies;
    dependencies.defaults = files.defaults.get();
    dependencies.clock = &files.clock;
    dependencies.network = &files.network;
    dependencies.storeServices = files.services();
    files.defaults->setBoolean(QStringLiteral("pelmarDidCompleteWelcomeTour"), true);
    auto app = std::make_unique<PelmarApp>(std::move(dependencies));
    test::StoreHarness::waitForStartup(app->store());
    ASSERT_EQ(app->store().pendingSends().size(), 1);

    MainWindow *window = app->openMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    settleLayouts();

    auto *banner = window->findChild<PendingSendBanner *>(QStringLiteral("pendingSendBanner"));
    ASSERT_NE(banner, nullptr);
    ASSERT_TRUE(banner->isVisible());
    auto *title = banner->findChild<QLabel *>(QStringLiteral("pendingSendBanner.title"));
    auto *detail = banner->findChild<QLabel *>(QStringLiteral("pendingSendBanner.detail"));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Message not sent"));
    // Every word of the sentence is on screen, over lines that all fit in the label, the
    // label within the banner and the banner within the window.
    EXPECT_EQ(detail->text(), MailStore::interruptedDeliveryText());
    EXPECT_TRUE(detail->wordWrap());
    EXPECT_GT(detail->heightForWidth(detail->width()), detail->fontMetrics().height()) << "more than one line";
    EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));
    const QRect inBanner(detail->mapTo(banner, QPoint(0, 0)), detail->size());
    EXPECT_TRUE(banner->rect().contains(inBanner));
    const QRect bannerInWindow(banner->mapTo(window, QPoint(0, 0)), banner->size());
    EXPECT_TRUE(window->rect().contains(bannerInWindow));

    // Retry, where the user sees it: the send is due again and the banner says so on one line.
    QSignalSpy changed(&app->store(), &MailStore::pendingSendsChanged);
    clickInWindow(banner->findChild<QAbstractButton *>(QStringLiteral("pendingSendBanner.retry")));
    while (app->store().pendingSends().isEmpty() || app->store().pendingSends().first().deliveryError)
        ASSERT_TRUE(changed.wait(20000));
    settleLayouts();
    EXPECT_EQ(title->text(), QStringLiteral("Sending…"));
    EXPECT_FALSE(detail->wordWrap());
    EXPECT_TRUE(detail->text().startsWith(QStringLiteral("To: Ann <ann@example.com>")));
    // And the banner has shrunk back to its one-line height.
    EXPECT_FALSE(banner->hasHeightForWidth());
    EXPECT_EQ(banner->height(), banner->sizeHint().height());
    app.reset();
}
