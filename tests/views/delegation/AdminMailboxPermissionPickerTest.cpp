// The mailbox permission picker offscreen: one exclusive group that writes on every click,
// rows read by a screen reader as one element each, the highlight as the accent, and a
// disabled picker that keeps its level.
#include "views/delegation/AdminMailboxPermissionPicker.h"

#include "views/shell/Screenshot.h"

#include <QAccessible>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// The picker holds no level of its own here: it reads the fixture's level through one callback and
// reports each choice through the other, which stores it and appends it to writes. A test can
// therefore change level directly and call refresh to have the rows read it again.
class PickerTest : public ::testing::Test
{
protected:
    PickerTest()
    {
        // Qt normally switches accessibility on when an assistive tool asks for it, and here the
        // test does so itself.
        QAccessible::setActive(true);
        window.resize(420, 600);
        auto *column = new QVBoxLayout(&window);
        picker = new AdminMailboxPermissionPicker(
            QStringLiteral("Owner.Mixed@Gmail.com"), [this] { return level; },
            [this](AdminMailboxAccess chosen) {
                level = chosen;
                writes.append(chosen);
            },
            &window);
        column->addWidget(picker);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QWidget window;
    // Owned by the window, which is its parent, so the fixture never deletes it.
    AdminMailboxPermissionPicker *picker = nullptr;
    AdminMailboxAccess level = AdminMailboxAccess::none;
    // Keeps repeats as well, which level alone could not show: choosing none twice leaves the same
    // level but two entries.
    QList<AdminMailboxAccess> writes;
};

} // namespace

TEST_F(PickerTest, EveryClickWritesAndExactlyOneRowIsSelected)
{
    EXPECT_EQ(picker->findChild<QLabel *>("mailboxPermissionEmail")->text(), "Owner.Mixed@Gmail.com");
    EXPECT_TRUE(picker->row(AdminMailboxAccess::none)->isChecked());
    // The point is 300 to the right and 60 down from the row's corner instead of the default
    // centre, so the body of the row has to react too.
    QTest::mouseClick(picker->row(AdminMailboxAccess::manageMail), Qt::LeftButton, {}, QPoint(300, 60));
    QTest::mouseClick(picker->row(AdminMailboxAccess::none), Qt::LeftButton);
    // This row is already selected, yet the click must still reach the write callback, hence the
    // second none in the list below.
    QTest::mouseClick(picker->row(AdminMailboxAccess::none), Qt::LeftButton);
    EXPECT_EQ(writes, (QList<AdminMailboxAccess>{AdminMailboxAccess::manageMail, AdminMailboxAccess::none,
                                                 AdminMailboxAccess::none}));
    int checked = 0;
    // Counting over every level catches a second row left checked, which looking at the chosen row
    // alone would miss.
    for (AdminMailboxAccess each : allCases<AdminMailboxAccess>())
        checked += picker->row(each)->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 1);

    // A change made elsewhere moves the mark.
    level = AdminMailboxAccess::readAndReply;
    picker->refresh();
    EXPECT_TRUE(picker->row(AdminMailboxAccess::readAndReply)->isChecked());

    // Disabled: the level shows, clicks change nothing.
    picker->setEnabled(false);
    QTest::mouseClick(picker->row(AdminMailboxAccess::readOnly), Qt::LeftButton);
    EXPECT_EQ(level, AdminMailboxAccess::readAndReply);
    // The three entries come from the clicks at the start; neither refresh nor the click on the
    // disabled picker may add one.
    EXPECT_EQ(writes.size(), 3);
}

TEST_F(PickerTest, EachRowIsOneAccessibleElementWithNameAndValue)
{
    level = AdminMailboxAccess::manageMail;
    picker->refresh();
    QAccessibleInterface *row = QAccessible::queryAccessibleInterface(picker->row(AdminMailboxAccess::readOnly));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->role(), QAccessible::RadioButton);
    EXPECT_EQ(row->text(QAccessible::Name),
              "Read only. They can read emails and attachments. They cannot reply, send emails, or change anything.");
    EXPECT_EQ(row->text(QAccessible::Value), "Not selected");
    // With no children to read, the row's own name has to carry both the title and the
    // description.
    EXPECT_EQ(row->childCount(), 0);
    QAccessibleInterface *selected = QAccessible::queryAccessibleInterface(picker->row(AdminMailboxAccess::manageMail));
    EXPECT_EQ(selected->text(QAccessible::Value), "Selected");
    EXPECT_TRUE(selected->state().checked);
    // Pressing through the accessibility action chooses the level like a click.
    ASSERT_TRUE(row->actionInterface());
    // The row interface was fetched while manageMail was selected, and its value must follow the
    // new level without being queried again.
    row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(level, AdminMailboxAccess::readOnly);
    EXPECT_EQ(row->text(QAccessible::Value), "Selected");
}

TEST_F(PickerTest, LongDescriptionsWrapAndTheHighlightIsTheAccent)
{
    window.resize(260, 900);
    QPalette palette = window.palette();
    // This is red 32, green 160, blue 64. The scan below accepts green over 120, red under 90 and
    // blue under 110, which leaves room for blended edge pixels.
    palette.setColor(QPalette::Highlight, QColor(0x20, 0xA0, 0x40));
    window.setPalette(palette);
    MailboxPermissionRow *row = picker->row(AdminMailboxAccess::none);
    level = AdminMailboxAccess::none;
    picker->refresh();
    const QImage image = row->grab().toImage();
    // The selected row's outline is drawn in the highlight colour.
    bool accent = false;
    // Walking down the middle column crosses the horizontal parts of the outline, and the loop
    // ends at the first match.
    for (int y = 0; y < image.height() && !accent; ++y) {
        const QColor pixel = image.pixelColor(image.width() / 2, y);
        accent = pixel.green() > 120 && pixel.red() < 90 && pixel.blue() < 110;
    }
    EXPECT_TRUE(accent);
    const MailboxPermissionRow *manage = picker->row(AdminMailboxAccess::manageMail);
    // Strictly greater, so a description kept on one line at both widths would fail.
    EXPECT_GT(manage->heightForWidth(200), manage->heightForWidth(600));
    saveScreenshot(&window, QStringLiteral(PELMAR_BINARY_DIR "/screenshots/delegation"), QStringLiteral("picker-narrow"));
}
