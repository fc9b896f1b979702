// The system's trusted certificates are read once the main window has painted its cached
// lists, before any connection asks for them, so the first IMAP or SMTP session of the
// day does not parse the CA bundle itself.
#include "AppTestSupport.h"

#include "app/MainWindow.h"
#include "services/imap/TrustedCertificates.h"
#include "views/window/MainWindowContent.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace pelmar::test {
namespace {

TEST(TrustedCertificatesWarmUp, TheSystemsCertificatesAreReadAfterTheFirstPaintedList)
{
    AppHarness harness;
    const int readsBefore = TrustedCertificates::systemReads();
    MainWindow *window = harness.app->openMainWindow();
    auto *content = window->findChild<MainWindowContent *>();
    ASSERT_NE(content, nullptr);
    int readsAtPaint = -1;
    QObject::connect(content, &MainWindowContent::cachedListsPainted, content,
                     [&] { readsAtPaint = TrustedCertificates::systemReads(); });
    QSignalSpy painted(content, &MainWindowContent::cachedListsPainted);
    ASSERT_TRUE(painted.wait(20000));
    // Not ahead of the list: nothing competes with the first frame.
    EXPECT_EQ(readsAtPaint, readsBefore);
    // The demo account opens no connection: the read is the window's own doing.
    EXPECT_TRUE(QTest::qWaitFor([] { return TrustedCertificates::systemReads() == 1; }, 20000));
    window->close();
}

} // namespace
} // namespace pelmar::test
