// Pictures of the shell for people to look at, written under the build folder's
// "screenshots": the main window over the demo account, the welcome tour's first and last
// steps, and the shared surfaces (hint banner, glass panel, pills, brand marks, banners).
#include "AppTestSupport.h"

#include "app/MainWindow.h"
#include "views/shell/ContextualHintBanner.h"
#include "views/shell/MainWindowRootView.h"
#include "views/shell/PelmarBackdrop.h"
#include "views/shell/PelmarBrandMark.h"
#include "views/shell/PelmarGlass.h"
#include "views/shell/PelmarPill.h"
#include "views/shell/PelmarWindowChrome.h"
#include "views/shell/Screenshot.h"
#include "views/shell/UpdateAvailableBanner.h"
#include "views/shell/UpdateController.h"
#include "views/shell/WelcomeTourView.h"
#include "views/shell/WindowSheet.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// Shows real widgets, saves them as picture files in this folder and checks that each file holds
// something, leaving its look to a human viewer. The first test walks a running app from the
// tour's first step to the bare main window, and its order matters because each picture shows the
// state the clicks before it left. The second needs no app: it lays the shared widgets out on one
// sheet and takes a single picture.
const QString kFolder = QStringLiteral(PELMAR_BINARY_DIR "/screenshots");

void expectDrawn(const QString &path)
{
    // An ASSERT here leaves only this helper, so after a failed picture the calling test goes on
    // to the next one.
    ASSERT_FALSE(path.isEmpty());
    // QFileInfo reports 0 for a missing file, so this also catches a path that was returned but
    // never written.
    EXPECT_GT(QFileInfo(path).size(), 1000) << path.toStdString();
}

TEST(Screenshots, MainWindowAndWelcomeTour)
{
    // The tour flag is left unset on purpose, so the tour opens by itself over the new window.
    test::AppHarness harness;
    MainWindow *window = harness.app->openMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->root()->tourSheet()->isPresented(); }, 5000));
    auto *tour = qobject_cast<WelcomeTourView *>(window->root()->tourSheet()->dialog());
    ASSERT_NE(tour, nullptr);
    expectDrawn(saveScreenshot(tour, kFolder, QStringLiteral("welcome-tour-step-1")));
    // The tour starts on step 1, so seven clicks lead to step 8.
    for (int i = 0; i < 7; ++i)
        QTest::mouseClick(tour->findChild<QPushButton *>(QStringLiteral("tourPrimaryButton")), Qt::LeftButton);
    expectDrawn(saveScreenshot(tour, kFolder, QStringLiteral("welcome-tour-step-8")));
    // Closes the tour, which would otherwise cover the main window in the last picture.
    QTest::mouseClick(tour->findChild<QPushButton *>(QStringLiteral("skipTourButton")), Qt::LeftButton);
    expectDrawn(saveScreenshot(window, kFolder, QStringLiteral("main-window")));
}

TEST(Screenshots, SharedSurfaces)
{
    // Declared before the sheet and so destroyed after it: the hint banner is handed these
    // defaults by reference.
    test::StoreHarness files;
    QWidget sheet;
    sheet.resize(760, 560);
    // Positioned by hand, outside the layout, and created first, so the widgets added later are
    // stacked above it.
    auto *backdrop = new PelmarBackdrop(&sheet);
    backdrop->setGeometry(sheet.rect());
    auto *column = new QVBoxLayout(&sheet);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto *brands = new QHBoxLayout;
    brands->addWidget(new PelmarBrandMark(false, &sheet));
    brands->addWidget(new PelmarBrandMark(true, &sheet));
    column->addLayout(brands);

    column->addWidget(new ContextualHintBanner({PelmarHint::accounts, PelmarHint::mailboxes}, *files.defaults, &sheet));

    auto *pills = new QHBoxLayout;
    pills->addWidget(new PelmarPill(QStringLiteral("All"), QString(), true, &sheet));
    pills->addWidget(new PelmarPill(QStringLiteral("Unread"), QStringLiteral("envelope.badge.fill"), false, &sheet));
    pills->addWidget(new PelmarPill(QStringLiteral("Starred"), QStringLiteral("star.fill"), false, &sheet));
    pills->addStretch(1);
    column->addLayout(pills);

    auto *content = new QLabel(QStringLiteral("Content on a glass panel, inset by its caller"));
    content->setContentsMargins(16, 14, 16, 14);
    column->addWidget(pelmarGlass(content, 18, false));
    auto *minimize = new PelmarMinimizeButton(&sheet);
    // The alignment keeps the button at its own width; without it the column would stretch the
    // cell's widget.
    column->addWidget(minimize, 0, Qt::AlignLeft);

    UpdateController preview(nullptr, {true, QStringLiteral("0.1.0"), std::nullopt});
    column->addWidget(new UpdateAvailableBanner(preview, &sheet));
    // Takes up the spare height, so the rows stay together at the top.
    column->addStretch(1);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    expectDrawn(saveScreenshot(&sheet, kFolder, QStringLiteral("shell-surfaces")));
}

} // namespace
