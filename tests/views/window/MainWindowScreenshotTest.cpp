// Pictures of the main window with the demo account at its opening and minimum sizes, and
// of the Command Center, written under the build folder for people to look at.
#include "WindowTestSupport.h"

#include "views/shell/PelmarAppearance.h"
#include "views/shell/Screenshot.h"
#include "views/window/CommandBar.h"
#include "views/window/CommandPaletteView.h"

namespace pelmar::test {
namespace {

class ScreenshotTest : public WindowFixture
{
};

TEST_F(ScreenshotTest, MainWindowWithTheDemoAccount)
{
    start({});
    ASSERT_FALSE(store->accounts().isEmpty());
    ASSERT_TRUE(store->accounts().first().isDemo);
    store->selectAccount(store->accounts().first().id);
    MainWindowContent &window = content(standardMainWindowPanes({}));
    store->focusMessage(MessageKey::of(store->messages(store->accounts().first().id, MailboxKind::inbox).value(0)));
    const QString folder = QStringLiteral(PELMAR_BINARY_DIR "/screenshots");

    window.resize(1240, 760);
    QApplication::processEvents();
    EXPECT_FALSE(saveScreenshot(&window, folder, QStringLiteral("main-window-1240x760")).isEmpty());

    window.resize(980, 620);
    QApplication::processEvents();
    EXPECT_FALSE(saveScreenshot(&window, folder, QStringLiteral("main-window-980x620")).isEmpty());

    window.resize(1240, 760);
    window.setShowingCommandPalette(true);
    QWidget *palette = window.commandPaletteSheet()->dialog();
    ASSERT_NE(palette, nullptr);
    QApplication::processEvents();
    EXPECT_FALSE(saveScreenshot(palette, folder, QStringLiteral("command-center")).isEmpty());
}

} // namespace
} // namespace pelmar::test
