// The settings window in the running application: opened from Settings… (Ctrl+,) in a real
// main window, its nine tabs and fixed size, opening at a pane, live restyle of every open
// window from the Appearance pane, an account added while it is open, and a picture of
// every pane under the build folder.
#include "AppTestSupport.h"

#include "app/AuxiliaryWindows.h"
#include "app/MainWindow.h"
#include "views/settings/PelmarSettingsView.h"
#include "views/settings/SettingsAccountPane.h"
#include "views/shell/MainWindowRootView.h"
#include "views/shell/PelmarTheme.h"
#include "views/shell/Screenshot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// Pending layout requests run now, so a picture shows the pane as it settles on screen.
void flushLayouts()
{
    // Handling one request can post another for an enclosing layout, so a single pass may leave
    // outer layouts stale. Only layout requests are sent; other posted events stay queued.
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// A click sent to the window at the control's place, so the window's hit-testing runs.
void clickAt(QWidget *window, QWidget *control, QPoint at)
{
    // The point is in the control's own coordinates, and the control must lie inside the window,
    // as mapTo requires an ancestor. If something covers that point, the cover gets the click and
    // the test notices.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, control->mapTo(window, at));
}

// Each test gets its own running app with private defaults, so a text size or accent set in one
// test never shows in another.
class SettingsWindowTest : public ::testing::Test
{
protected:
    // Without the flag the tour would open over the main window, whose shortcuts and styling are
    // tested here.
    void SetUp() override { harness.defaults().setBoolean(QStringLiteral("pelmarDidCompleteWelcomeTour"), true); }

    MainWindow *openActiveWindow()
    {
        MainWindow *window = harness.app->openMainWindow();
        window->activateWindow();
        // Shortcuts reach only an active window, so activation is waited for before a test sends
        // keys.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        return window;
    }

    // Looks through the live windows instead of asking the app, since openSettings would hand back
    // a window even if the shortcut had opened none. Hidden windows do not count, and null means
    // none is showing.
    static SettingsWindow *visibleSettingsWindow()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *settings = qobject_cast<SettingsWindow *>(widget); settings && settings->isVisible())
                return settings;
        }
        return nullptr;
    }

    test::AppHarness harness;
};

TEST_F(SettingsWindowTest, CtrlCommaOpensTheNineTabsOnAccount)
{
    MainWindow *window = openActiveWindow();
    // Rules out a window that was there before, so the one found next must come from the shortcut.
    EXPECT_EQ(visibleSettingsWindow(), nullptr);
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    SettingsWindow *settings = visibleSettingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->windowTitle(), QStringLiteral("Pelmar Settings"));
    PelmarSettingsView *view = settings->settingsView();
    QStringList titles;
    for (int i = 0; i < view->count(); ++i)
        titles.append(view->tabText(i));
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Account"), QStringLiteral("Appearance"), QStringLiteral("Hints"),
                                   QStringLiteral("Signatures"), QStringLiteral("Sending"), QStringLiteral("Automation"),
                                   QStringLiteral("AI"), QStringLiteral("Updates"), QStringLiteral("Support")}));
    EXPECT_EQ(view->currentIndex(), 0);
    EXPECT_EQ(view->size(), QSize(720, 540));
    // The window is the fixed view plus the margin on both sides, hence twice the margin in each
    // direction.
    EXPECT_EQ(settings->size(), QSize(720 + 2 * SettingsWindow::margin, 540 + 2 * SettingsWindow::margin));
    // Panes write at once: there is no Apply, OK or Cancel anywhere in the window.
    EXPECT_TRUE(settings->findChildren<QDialogButtonBox *>().isEmpty());
    // findChildren searches at every depth, so buttons on panes that are not showing are checked
    // too.
    for (QAbstractButton *button : settings->findChildren<QAbstractButton *>()) {
        for (const char *word : {"Apply", "OK", "Cancel"})
            EXPECT_NE(button->text(), QString::fromLatin1(word));
    }

    // The size holds whatever the pane, also at the largest text.
    QTest::mouseClick(settings->findChild<QPushButton *>(QStringLiteral("textSizeLargerButton")), Qt::LeftButton);
    for (int i = 0; i < view->count(); ++i) {
        view->setCurrentIndex(i);
        EXPECT_EQ(view->size(), QSize(720, 540)) << i;
    }

    // Asked again, the same window comes forward.
    EXPECT_EQ(harness.app->openSettings(), settings);
}

TEST_F(SettingsWindowTest, OpensAtAGivenPaneAndANewWindowStartsOnAccount)
{
    SettingsWindow *settings = harness.app->openSettings(SettingsTab::ai);
    EXPECT_EQ(settings->settingsView()->currentTab(), SettingsTab::ai);
    // The window is already open here, so the argument has to switch its pane and not merely
    // choose the first one.
    EXPECT_EQ(harness.app->openSettings(SettingsTab::signatures)->settingsView()->currentTab(), SettingsTab::signatures);
    QPointer<SettingsWindow> closing(settings);
    settings->close();
    // The closed window is removed by a deferred delete, which needs an event loop to run; none is
    // running here, so the events are sent by hand. From then on settings dangles.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closing.isNull());
    // The old window was last on Signatures, so landing on Account shows that the pane is not
    // remembered between windows.
    EXPECT_EQ(harness.app->openSettings()->settingsView()->currentTab(), SettingsTab::account);
}

TEST_F(SettingsWindowTest, AppearanceRestylesEveryOpenWindowAtOnce)
{
    MainWindow *first = openActiveWindow();
    // A second main window, to tell a change that reaches every window from one that reaches only
    // the active or first one.
    MainWindow *second = harness.app->openMainWindow();
    SettingsWindow *settings = harness.app->openSettings(SettingsTab::appearance);
    QWidget *pane = settings->settingsView()->pane(SettingsTab::appearance);
    // Window text, pane text and caption may differ in size, so each keeps its own starting value
    // and is checked as a ratio to it.
    const qreal mainBase = first->root()->font().pointSizeF();
    const qreal settingsBase = pane->font().pointSizeF();
    const qreal noteBase = pane->findChild<QLabel *>(QStringLiteral("textSizeNote"))->font().pointSizeF();

    QTest::mouseClick(settings->findChild<QToolButton *>(QStringLiteral("accentSwatch1")), Qt::LeftButton);
    const QColor blue = colorFromPelmarHex(QStringLiteral("#3159A6"));
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (QWidget *widget : {static_cast<QWidget *>(first->root()), static_cast<QWidget *>(second->root()), pane})
        EXPECT_EQ(accentColor(widget), blue) << widget->objectName().toStdString();
    // The palette must carry the accent too, as standard Qt controls take their selection colour
    // from it.
    EXPECT_EQ(pane->palette().color(QPalette::Highlight), blue);

    QTest::mouseClick(settings->findChild<QPushButton *>(QStringLiteral("textSizeLargerButton")), Qt::LeftButton);
    // One step adds a tenth, so 10 pt becomes 11 pt, and every place must grow by the same factor.
    EXPECT_NEAR(first->root()->font().pointSizeF(), mainBase * 1.10, 0.01);
    EXPECT_NEAR(second->root()->font().pointSizeF(), mainBase * 1.10, 0.01);
    EXPECT_NEAR(pane->font().pointSizeF(), settingsBase * 1.10, 0.01);
    // Captions follow too: they are sized against the pane's text.
    EXPECT_NEAR(pane->findChild<QLabel *>(QStringLiteral("textSizeNote"))->font().pointSizeF(), noteBase * 1.10, 0.01);

    // The menu's command reaches the open pane as well.
    first->activateWindow();
    // Sent to the main window, not to the settings: the pane's percentage has to follow the shared
    // setting, not just its own buttons.
    QTest::keyClick(first, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(pane->findChild<QLabel *>(QStringLiteral("textSizePercentage"))->text(), QStringLiteral("100%"));
}

TEST_F(SettingsWindowTest, AccountAddedWhileOpenReachesTheSameAccountPane)
{
    SettingsWindow *settings = harness.app->openSettings();
    // Kept from before the change, so the pane's identity can be compared afterwards.
    SettingsAccountPane *pane = settings->settingsView()->accountPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->accounts(), harness.app->store().accounts());
    MailStore &store = harness.app->store();
    QList<MailAccount> accounts = store.accounts();
    accounts.append(test::sampleAccount(QStringLiteral("imap:new@x.example"), MailProvider::imap));
    // setAccounts takes the whole list, so the new account is appended to a copy of the current
    // one; passing it alone would drop the others.
    store.setAccounts(accounts);
    EXPECT_EQ(settings->settingsView()->accountPane(), pane) << "the pane is updated in place, not rebuilt";
    ASSERT_FALSE(pane->accounts().isEmpty());
    EXPECT_EQ(pane->accounts().last().id, QStringLiteral("imap:new@x.example"));
    EXPECT_EQ(pane->accounts().size(), accounts.size());
}

TEST_F(SettingsWindowTest, ScreenshotOfEveryPane)
{
    SettingsWindow *settings = harness.app->openSettings();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    PelmarSettingsView *view = settings->settingsView();
    for (SettingsTab tab : SettingsTabs::allCases()) {
        view->selectTab(tab);
        // Switching panes can leave layout requests pending, and a picture taken now could show
        // controls at their old places.
        flushLayouts();
        // The lowered title names the file: the AI pane becomes "settings-ai".
        const QString name = QStringLiteral("settings-") + SettingsTabs::title(tab).toLower();
        const QString path = saveScreenshot(view, QStringLiteral(PELMAR_BINARY_DIR "/screenshots"), name);
        ASSERT_FALSE(path.isEmpty()) << name.toStdString();
        EXPECT_GT(QFileInfo(path).size(), 1000);
        // Loading the file back proves that it decodes, since an unreadable one gives an empty
        // image of size 0 by 0.
        EXPECT_EQ(QImage(path).size(), QSize(720, 540));
    }
    // The Hints pane with a guide open.
    view->selectTab(SettingsTab::hints);
    QTest::mouseClick(view->findChild<QToolButton *>(QStringLiteral("helpGuideHeader0")), Qt::LeftButton);
    // An opened guide changes the height of the pane, so the layout must settle before the
    // picture.
    flushLayouts();
    saveScreenshot(view, QStringLiteral(PELMAR_BINARY_DIR "/screenshots"), QStringLiteral("settings-hints-guide-open"));
}

TEST_F(SettingsWindowTest, EveryPaneIsOneClickAwayWithItsWholeTitleAtEveryTextSize)
{
    SettingsWindow *settings = harness.app->openSettings();
    settings->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    PelmarSettingsView *view = settings->settingsView();
    auto *list = settings->findChild<QListWidget *>(QStringLiteral("settingsPaneList"));
    ASSERT_TRUE(list) << "the panes are listed at the side";
    const QList<SettingsTab> tabs = SettingsTabs::allCases();
    // Run once per text size, with when naming the run in a failure. It needs the current pane not
    // to be the last one, or the first click would change nothing; it ends on the first pane.
    auto clickEveryPane = [&](const char *when) {
        // Item places depend on the font, so they may be measured only after the new size is laid
        // out.
        flushLayouts();
        // Last to first, so that every click moves to another pane.
        for (qsizetype i = tabs.size() - 1; i >= 0; --i) {
            // Row i of the list must stand for tab i; the lookups through SettingsTabs::index
            // below rely on the same order.
            const SettingsTab tab = tabs.at(i);
            QListWidgetItem *item = list->item(int(i));
            ASSERT_TRUE(item) << when;
            EXPECT_EQ(item->text(), SettingsTabs::title(tab)) << when;
            // Item rectangles are in the viewport's coordinates, so both the check and the click
            // go through the viewport, not the list.
            const QRect place = list->visualItemRect(item);
            // In view without scrolling, and wide enough for the icon and the whole title.
            EXPECT_TRUE(list->viewport()->rect().contains(place)) << when << " " << item->text().toStdString();
            // A lower bound without padding: a 16 pixel icon and a 60 pixel title need a row of at
            // least 76.
            EXPECT_GE(place.width(), list->iconSize().width() + list->fontMetrics().horizontalAdvance(item->text()))
                << when << " " << item->text().toStdString();
            clickAt(settings, list->viewport(), place.center());
            EXPECT_EQ(view->currentTab(), tab) << when << " " << item->text().toStdString();
            EXPECT_TRUE(view->pane(tab)->isVisible()) << when << " " << item->text().toStdString();
        }
    };
    clickEveryPane("at the default text size");
    EXPECT_EQ(view->size(), QSize(720, 540));

    // The run above ended on Account, and the size button can be clicked only while the Appearance
    // pane is showing.
    clickAt(settings, list->viewport(), list->visualItemRect(list->item(SettingsTabs::index(SettingsTab::appearance))).center());
    auto *larger = settings->findChild<QPushButton *>(QStringLiteral("textSizeLargerButton"));
    ASSERT_TRUE(larger && larger->isVisible());
    // The button turns itself off at the upper limit, which is what ends the loop.
    while (larger->isEnabled())
        clickAt(settings, larger, larger->rect().center());
    clickEveryPane("at the largest text size");
    // Text at its largest must fit in the fixed view and not push it wider or taller.
    EXPECT_EQ(view->size(), QSize(720, 540));
}

TEST_F(SettingsWindowTest, TheUpdatesGuideSaysWhatPelmarDoes)
{
    SettingsWindow *settings = harness.app->openSettings();
    settings->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    PelmarSettingsView *view = settings->settingsView();
    auto *list = settings->findChild<QListWidget *>(QStringLiteral("settingsPaneList"));
    ASSERT_TRUE(list);
    clickAt(settings, list->viewport(), list->visualItemRect(list->item(SettingsTabs::index(SettingsTab::hints))).center());
    QWidget *pane = view->pane(SettingsTab::hints);
    ASSERT_TRUE(pane->isVisible());
    // The guides are numbered from 0, so this is the seventh; its body below carries the same
    // number.
    auto *header = pane->findChild<QToolButton *>(QStringLiteral("helpGuideHeader6"));
    ASSERT_TRUE(header);
    // Scrolled to, as the user would, then opened with a click.
    pane->findChild<QScrollArea *>()->ensureWidgetVisible(header);
    // Settles the layout before the header's place is turned into window coordinates.
    flushLayouts();
    clickAt(settings, header, header->rect().center());
    auto *guide = pane->findChild<QWidget *>(QStringLiteral("helpGuide6"));
    ASSERT_TRUE(guide && guide->isVisible());
    const QList<QLabel *> lines = guide->findChildren<QLabel *>(QStringLiteral("helpLine"));
    // Exactly one line, so the checks on it cover all of the guide's text.
    ASSERT_EQ(lines.size(), 1);
    const QString line = lines.first()->text();
    // Pelmar reads a signed feed, shows the version and opens its page; it never downloads.
    EXPECT_FALSE(line.contains(QRegularExpression(QStringLiteral("automatically download"),
                                                  QRegularExpression::CaseInsensitiveOption)))
        << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("signed"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("browser"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("never downloads or installs"))) << line.toStdString();
}

} // namespace
