// The announcement bubble: shown until dismissed, gone in later runs (a new defaults object
// over the same file), not brought back by resetting the hints, and taking no room once gone.
#include "views/delegation/AdminAnnouncementBubble.h"

#include "platform/UserDefaults.h"
#include "views/shell/PelmarHints.h"
#include "views/shell/PelmarTheme.h"
#include "views/shell/Screenshot.h"

#include <QAccessible>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// Shows the announcement bubble in a real window and checks when it is visible and how much room
// it takes. The window stacks the bubble over a workspace without margins or spacing, so the
// workspace's y is the height the bubble uses: above 0 while it is shown, 0 once it is gone.
// Settings live in a temporary directory, and a restart is imitated by opening the same file with
// a second defaults object after the first window and its defaults are destroyed.
struct Window
{
    explicit Window(UserDefaults &defaults)
    {
        root.resize(700, 300);
        setAccentColor(&root, QColor(0x6B, 0x40, 0xAD));
        auto *column = new QVBoxLayout(&root);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        bubble = new AdminAnnouncementBubble(defaults, &root);
        column->addWidget(bubble);
        workspace = new QWidget(&root);
        column->addWidget(workspace, 1);
        root.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&root));
    }
    QWidget root;
    AdminAnnouncementBubble *bubble;
    QWidget *workspace;
};

} // namespace

TEST(AdminAnnouncementBubble, StaysDismissedAcrossRestartsAndHintResets)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("config/Pelmar.conf");
    {
        // The inner block ends the first run: the window goes first, then its defaults, and only
        // afterwards is the file opened again.
        UserDefaults defaults(file);
        Window window(defaults);
        ASSERT_TRUE(window.bubble->isVisible());
        EXPECT_EQ(window.bubble->findChild<QLabel *>("adminAnnouncementText")->text(),
                  "New! Assign admins to your account: Settings - Account");
        auto *dismiss = window.bubble->findChild<QToolButton *>("dismissAdminAnnouncementButton");
        EXPECT_EQ(dismiss->toolTip(), "Dismiss admin announcement");
        QAccessible::setActive(true);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(dismiss)->text(QAccessible::Name), "Dismiss admin announcement");
        saveScreenshot(&window.root, QStringLiteral(PELMAR_BINARY_DIR "/screenshots/delegation"),
                       QStringLiteral("announcement-bubble"));
        const int workspaceTop = window.workspace->y();
        EXPECT_GT(workspaceTop, 0);
        // The text is no link.
        QTest::mouseClick(window.bubble->findChild<QLabel *>("adminAnnouncementText"), Qt::LeftButton);
        EXPECT_TRUE(window.bubble->isVisible());

        QTest::mouseClick(dismiss, Qt::LeftButton);
        EXPECT_FALSE(window.bubble->isVisible());
        EXPECT_EQ(defaults.boolean(AdminAnnouncementBubble::dismissedKey), true);
        // Hiding a widget only schedules a new layout. Without activating it here, y would still
        // hold the old position.
        window.root.layout()->activate();
        EXPECT_EQ(window.workspace->y(), 0);
        // The bubble is hidden already, so the stronger proof comes after the restart: had the
        // reset removed the stored key, the second window would show the bubble again.
        PelmarHints::resetDismissedHints(defaults);
        EXPECT_FALSE(window.bubble->isVisible());
    }
    UserDefaults restarted(file);
    Window again(restarted);
    EXPECT_FALSE(again.bubble->isVisible());
    again.root.layout()->activate();
    EXPECT_EQ(again.workspace->y(), 0);
}

TEST(AdminAnnouncementBubble, NarrowWindowWrapsTheText)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("config/Pelmar.conf"));
    Window window(defaults);
    auto *text = window.bubble->findChild<QLabel *>("adminAnnouncementText");
    EXPECT_TRUE(text->wordWrap());
    // Height at a width of 700, kept for comparison with the height after narrowing to 240.
    const int wide = text->height();
    window.root.resize(240, 300);
    window.root.layout()->activate();
    EXPECT_GT(text->height(), wide);
    // Being taller is not enough: the label also needs the full height its text takes at this
    // width, or the last line would be cut off.
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    saveScreenshot(&window.root, QStringLiteral(PELMAR_BINARY_DIR "/screenshots/delegation"),
                   QStringLiteral("announcement-bubble-narrow"));
}
