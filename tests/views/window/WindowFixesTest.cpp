// Paths of the main window found wanting by a new user: the reader's archive and trash
// reach the window's undo stack, "Set Up AI" opens the settings, form fields ignore a
// passing wheel, shortcut words follow the platform, the sidebar toggle says what it is,
// and a very long subject keeps its start in view.
#include "WindowTestSupport.h"

#include "common/WidgetWait.h"

#include "views/list/InboxView.h"
#include "views/list/MessageListModel.h"
#include "views/shell/ElidedLabel.h"
#include "views/shell/PelmarHints.h"
#include "views/shell/Shortcuts.h"
#include "views/window/CommandBar.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QListView>
#include <QPushButton>
#include <QWheelEvent>

namespace pelmar::test {
namespace {

using namespace Qt::StringLiterals;

// The window is built on the first content() call and kept until it is closed, so a test must call
// standardContent() before select(). In the other order select() would create a window with
// default-constructed panes, and standardContent() would hand back that same window.
class WindowFixesTest : public WindowFixture
{
protected:
    void SetUp() override { start({accountFor(G, MailProvider::google, u"Work"_s)}); }

    // The callback writes to fields of this fixture. That holds because TearDown destroys the
    // window before the fixture's own members go.
    MainWindowContent &standardContent()
    {
        return content(standardMainWindowPanes([this](std::optional<SettingsTab> tab) {
            ++settingsOpened;
            lastTab = tab;
        }));
    }

    // Searches for up to ten rounds, waiting between them. When nothing turns up it records a
    // non-fatal failure and returns null, so callers still have to assert the pointer before
    // clicking.
    QAbstractButton *visibleButton(QWidget *root, const QString &name)
    {
        // The reader lays out the selection after the events that made it.
        for (int round = 0; round < 10; ++round) {
            // Either object name will do: "archiveButton" also finds "archiveButtonSymbol".
            for (const QString &candidate : {name, name + u"Symbol"_s}) {
                for (QAbstractButton *button : root->findChildren<QAbstractButton *>(candidate)) {
                    // Hidden buttons with a matching name are passed over, since a click has to
                    // land on one the user could see.
                    if (button->isVisible())
                        return button;
                }
            }
            waitForShown<QAbstractButton>(name, 1000);
        }
        ADD_FAILURE() << "no visible " << name.toStdString();
        return nullptr;
    }

    // Selects one message as the user does: a click on its row in the list.
    void select(const QString &id)
    {
        // Queued list updates must run first, or the row number and its rectangle could belong to
        // an older layout. A failed ASSERT below leaves only this helper; the calling test carries
        // on.
        settle();
        auto *inbox = content().findChild<InboxView *>();
        auto *list = content().findChild<QListView *>(u"messageList"_s);
        ASSERT_TRUE(inbox && list);
        const int row = inbox->listModel().rowOf(MessageKey{G, id});
        ASSERT_GE(row, 0) << id.toStdString();
        const QRect rect = list->visualRect(inbox->listModel().index(row));
        // visualRect() answers in viewport coordinates, so the click goes to the viewport rather
        // than to the list itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center() + QPoint(40, 0));
        ASSERT_EQ(idOf(store->selectedMessageID()), std::optional<QString>(id));
        settle();
    }

    // The counter is needed beside lastTab, because an empty lastTab could mean either no call or
    // a call that named no tab.
    int settingsOpened = 0;
    std::optional<SettingsTab> lastTab;
};

TEST_F(WindowFixesTest, TrashAndArchiveFromTheReaderCanBeUndone)
{
    MainWindowContent &window = standardContent();
    showMessages(G, MailboxKind::inbox, {sampleMessage(G, u"m1"_s, 10), sampleMessage(G, u"m2"_s, 9)});
    select(u"m1"_s);

    QAbstractButton *archive = visibleButton(window.readerPane(), u"archiveButton"_s);
    ASSERT_NE(archive, nullptr);
    QTest::mouseClick(archive, Qt::LeftButton);
    // waitUntil tests the condition before it waits, so a store that is already idle passes at
    // once instead of timing out on a signal that has come and gone.
    ASSERT_TRUE(waitUntil(store.get(), &MailStore::isLoadingChanged, [&] { return !store->isLoading(); }));
    ASSERT_EQ(undo.count(), 1);
    EXPECT_EQ(undo.text(0), u"Archive Message"_s);

    select(u"m2"_s);
    QAbstractButton *trash = visibleButton(window.readerPane(), u"trashButton"_s);
    ASSERT_NE(trash, nullptr);
    QTest::mouseClick(trash, Qt::LeftButton);
    ASSERT_TRUE(waitUntil(store.get(), &MailStore::isLoadingChanged, [&] { return !store->isLoading(); }));
    // The archive entry stays at index 0 and the newer trash entry sits above it at index 1.
    ASSERT_EQ(undo.count(), 2);
    EXPECT_EQ(undo.text(1), u"Move Message to Trash"_s);
}

TEST_F(WindowFixesTest, SetUpAIOpensTheSettingsWindow)
{
    MainWindowContent &window = standardContent();
    showMessages(G, MailboxKind::inbox, {sampleMessage(G, u"m1"_s, 10)});
    select(u"m1"_s);
    // The cast gives null for a missing button and for one of another type, so the next assertion
    // covers both.
    auto *setUp = qobject_cast<QPushButton *>(visibleButton(window.readerPane(), u"setUpAIButton"_s));
    ASSERT_NE(setUp, nullptr);
    QTest::mouseClick(setUp, Qt::LeftButton);
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(lastTab, SettingsTab::ai);
}

// The window can go while the reader still owes a redraw for a new selection (a sync
// arriving as the user quits).
TEST_F(WindowFixesTest, ClosingTheWindowWithTheReaderBehindItsSelectionIsSafe)
{
    standardContent();
    showMessages(G, MailboxKind::inbox, {sampleMessage(G, u"m1"_s, 10), sampleMessage(G, u"m2"_s, 9)});
    // The selection is set on the store directly, without select(), because its settle() would run
    // the queued work this test wants still pending when the window is destroyed. Nothing is
    // asserted afterwards; a crash is the failure.
    store->setSelectedMessageIDs(keysOf(G, {u"m1"_s}));
    store->setSelectedMessageID(MessageKey{G, u"m1"_s});
    closeContent();
}

TEST_F(WindowFixesTest, FormFieldsTakeTheWheelOnlyWhenFocused)
{
    MainWindowContent &window = standardContent();
    const MainWindowPanes panes = standardMainWindowPanes({});
    // The sheet is destroyed when the test body ends, before TearDown destroys the window passed
    // to it.
    std::unique_ptr<QDialog> sheet(panes.accountSetup(*store, MailProvider::imap, std::nullopt, &window));
    ASSERT_NE(sheet, nullptr);
    sheet->show();
    QApplication::setActiveWindow(sheet.get());
    // hasFocus() is true only inside the active window, so the focus checks below depend on this
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));

    for (const QString &name : {u"imapSecurityPicker"_s, u"smtpSecurityPicker"_s}) {
        auto *picker = sheet->findChild<QComboBox *>(name);
        ASSERT_NE(picker, nullptr) << name.toStdString();
        const int before = picker->currentIndex();
        // One notch is 120 units of angle delta. A negative turn moves a combo box to the next
        // entry, a positive one to the previous.
        const auto turn = [picker](int notches) {
            const QPointF at = QRectF(picker->rect()).center();
            QWheelEvent wheel(at, picker->mapToGlobal(at), QPoint(), QPoint(0, notches * 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(picker, &wheel);
        };
        // Scrolling the form past the box leaves it as it was, either way.
        ASSERT_FALSE(picker->hasFocus());
        turn(-1);
        turn(1);
        EXPECT_EQ(picker->currentIndex(), before) << name.toStdString();
        // Combo boxes accept focus from the wheel by default, which would let a passing scroll arm
        // the box for the notches that follow.
        EXPECT_FALSE(picker->hasFocus()) << "the wheel gave the focus";

        // Chosen on purpose, it turns.
        picker->setFocus();
        ASSERT_TRUE(picker->hasFocus());
        // The direction avoids the end of the list: from index 0 it goes down to 1, from index 2
        // it goes up to 1.
        turn(before == 0 ? -1 : 1);
        EXPECT_NE(picker->currentIndex(), before) << name.toStdString();
        picker->setCurrentIndex(before);
        picker->clearFocus();
    }
}

TEST_F(WindowFixesTest, ShortcutWordsInHintsFollowThePlatform)
{
    const QString navigation = PelmarHints::message(PelmarHint::messageNavigation);
    EXPECT_TRUE(navigation.contains(nativeShortcutText(QKeySequence(Qt::ALT | Qt::Key_Up))
                                    + u" and "_s + nativeShortcutText(QKeySequence(Qt::ALT | Qt::Key_Down))))
        << navigation.toStdString();
    for (PelmarHint hint : PelmarHints::allCases()) {
        const QString text = PelmarHints::message(hint);
        // A leftover "%1" would mean a hint whose shortcut was never filled in.
        for (const QString &word : {u"Option-"_s, u"Command-"_s, u"Cmd-"_s, u"%1"_s})
            EXPECT_FALSE(text.contains(word)) << text.toStdString();
    }
}

TEST_F(WindowFixesTest, TheSidebarToggleSaysWhatItDoes)
{
    MainWindowContent &window = standardContent();
    QAbstractButton *toggle = window.commandBar()->control(u"sidebar"_s);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->toolTip(), u"Hide account sidebar"_s);
    EXPECT_EQ(toggle->accessibleName(), u"Hide account sidebar"_s);
    QTest::mouseClick(toggle, Qt::LeftButton);
    // Looked up again after the click, so the check holds even if the bar replaced the button.
    toggle = window.commandBar()->control(u"sidebar"_s);
    EXPECT_EQ(toggle->toolTip(), u"Show account sidebar"_s);
    EXPECT_EQ(toggle->accessibleName(), u"Show account sidebar"_s);
}

TEST_F(WindowFixesTest, AVeryLongSubjectKeepsItsStartAndEndsInAnEllipsis)
{
    MainWindowContent &window = standardContent();
    window.resize(1440, 900);
    MailMessage message = sampleMessage(G, u"m1"_s, 10);
    // The prefix has 36 characters, which makes a subject of 2000, and the run of x offers no
    // space to break at.
    message.subject = u"Budget review for the harbour works "_s + QString(1964, u'x');
    showMessages(G, MailboxKind::inbox, {message});
    select(u"m1"_s);
    auto *subject = window.readerPane()->findChild<ElidedLabel *>(u"conversationSubject"_s);
    ASSERT_NE(subject, nullptr);
    if (!subject->isVisible())
        waitForShown<ElidedLabel>(u"conversationSubject"_s, 5000);
    ASSERT_TRUE(subject->isVisible());
    EXPECT_EQ(subject->toolTip(), message.subject);
    const QString shown = subject->text();
    EXPECT_TRUE(shown.startsWith(u"Budget review for the harbour works"_s)) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(u"\u2026"_s)) << shown.toStdString();
    EXPECT_LE(subject->fontMetrics().horizontalAdvance(shown), subject->contentsRect().width());
    // The label's corner is mapped into the reader's coordinates. Text that fits its label proves
    // little if the label itself is wider than the pane.
    const QRect inReader(subject->mapTo(window.readerPane(), QPoint(0, 0)), subject->size());
    EXPECT_TRUE(window.readerPane()->rect().contains(inReader)) << "the label runs outside the reader";
}

} // namespace
} // namespace pelmar::test
