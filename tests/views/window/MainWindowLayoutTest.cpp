// The main window's frame: pane limits, the sidebar toggle, the command bar's two forms at
// several widths, the context line, the panes chosen by the selected mailbox, and the
// command bar's controls reaching the store with the right targets.
#include "WindowTestSupport.h"

#include "views/shell/ContentUnavailableView.h"
#include "views/window/CommandBar.h"
#include "views/window/CommandBarState.h"
#include "views/window/SidebarView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QLayout>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

namespace pelmar::test {
namespace {

// Sets the main window or a separate command bar to chosen sizes and store states, reads the
// resulting widgets, and then follows clicks and menu items through to the store and the fake
// server. A typical test builds the window with content(), shows messages in a mailbox and works
// through the command bar. The More menu is filled on request, so it has to be filled again after
// the store changes. Changes to mail finish later than the click, so these tests wait on a signal
// of the store or the server before reading the result. The last test needs no window and checks a
// date rule by itself.
class LayoutTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        start({accountFor(G, MailProvider::google, QStringLiteral("Work")),
               accountFor(I, MailProvider::imap, QStringLiteral("Home"))});
    }

    // Searches the menu's own actions by object name, which does not depend on the text shown.
    // Null means that the item is absent, and tests use that to check that a mailbox does not
    // offer it.
    QAction *moreItem(QMenu &menu, const QString &objectName)
    {
        for (QAction *action : menu.actions()) {
            if (action->objectName() == objectName)
                return action;
        }
        return nullptr;
    }
    // Finds the submenu as a child object, so it has to be parented to the menu and not merely
    // added to it.
    QMenu *submenu(QMenu &menu, const QString &objectName) { return menu.findChild<QMenu *>(objectName); }
};

TEST_F(LayoutTest, PanesKeepTheirLimitsAndTheSidebarComesBackWithinThem)
{
    MainWindowContent &window = content();
    // 980 is the sum of the three minimum widths, 220 + 330 + 430, so there the panes have no room
    // to spare. At 1800 the upper limits of the first two panes come into play.
    for (const QSize size : {QSize(1240, 760), QSize(980, 620), QSize(1800, 900)}) {
        window.resize(size);
        QApplication::processEvents(); // layout only: no waiting on work
        const QList<int> widths = window.workspace()->sizes();
        // An ASSERT, because the lines below index three entries.
        ASSERT_EQ(widths.size(), 3);
        EXPECT_GE(widths[0], 220) << size.width();
        EXPECT_LE(widths[0], 310) << size.width();
        EXPECT_GE(widths[1], 330) << size.width();
        EXPECT_LE(widths[1], 490) << size.width();
        // The reader has no upper limit: it takes the width the other two panes may not use.
        EXPECT_GE(widths[2], 430) << size.width();
        // Command bar 60, hairline 1, the admin announcement while shown: the workspace gets the rest.
        const QWidget *bubble = window.findChild<QWidget *>(QStringLiteral("adminAnnouncementBubble"));
        ASSERT_TRUE(bubble);
        EXPECT_EQ(window.workspace()->height(), size.height() - 61 - (bubble->isVisible() ? bubble->height() : 0));
    }

    window.resize(1240, 760);
    window.commandBar()->control(QStringLiteral("sidebar"))->click();
    EXPECT_FALSE(window.isSidebarVisible());
    EXPECT_FALSE(window.sidebar()->isVisible());
    // The tooltip names what the next click does, so it changes with the state of the sidebar.
    EXPECT_EQ(window.commandBar()->control(QStringLiteral("sidebar"))->toolTip(), QStringLiteral("Show account sidebar"));
    window.commandBar()->control(QStringLiteral("sidebar"))->click();
    // Showing the sidebar again changes the layout, which must be carried out before its width is
    // read.
    QApplication::processEvents();
    EXPECT_TRUE(window.sidebar()->isVisible());
    EXPECT_GE(window.sidebar()->width(), 220);
    EXPECT_LE(window.sidebar()->width(), 310);
    EXPECT_EQ(window.commandBar()->control(QStringLiteral("sidebar"))->toolTip(), QStringLiteral("Hide account sidebar"));
}

TEST_F(LayoutTest, AdminAnnouncementSitsAboveTheWorkspaceUntilDismissed)
{
    MainWindowContent &window = content();
    window.resize(1240, 760);
    // A child counts as visible only once its window is shown, so the window has to be on screen
    // before the bubble is checked.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWidget *bubble = window.findChild<QWidget *>(QStringLiteral("adminAnnouncementBubble"));
    ASSERT_TRUE(bubble && bubble->isVisible());
    // QRect::bottom() is the last row inside the rectangle, top + height - 1, so a bubble that
    // touches the workspace passes. Both geometries are relative to the parent, so the comparison
    // needs the two widgets to share one.
    EXPECT_LE(bubble->geometry().bottom(), window.workspace()->geometry().top());
    QTest::mouseClick(bubble->findChild<QToolButton *>(QStringLiteral("dismissAdminAnnouncementButton")), Qt::LeftButton);
    EXPECT_FALSE(bubble->isVisible());
    // Hiding the bubble merely schedules a new layout. Activating it here applies the change at
    // once, and the workspace gets the full 760 - 61 = 699.
    window.layout()->activate();
    EXPECT_EQ(window.workspace()->height(), 760 - 61);
}

TEST_F(LayoutTest, CommandBarShowsTitlesWhereTheyFitAndSymbolsElsewhere)
{
    store->selectAccount(G);
    // A bar of its own can be given widths directly, without the window's layout deciding them.
    CommandBar bar(*store, {});
    bar.show();
    QWidget *brand = bar.findChild<QWidget *>(QStringLiteral("brandBlock"));
    QWidget *filler = bar.findChild<QWidget *>(QStringLiteral("commandBarFiller"));
    // -1 means not measured yet. The width found at 1800, where there is the most room, becomes
    // the measure for the narrower bars.
    int brandWidth = -1;
    bool sawTitles = false, sawSymbols = false;
    for (int width : {1800, 1240, 980, 800, 640, 560}) {
        bar.resize(width, CommandBar::barHeight);
        QApplication::processEvents(); // layout only
        // Gathers which forms appeared over the whole run. The exact width at which the titles
        // give way is left open; from 1240 upwards they are required.
        sawTitles |= bar.showsTitles();
        sawSymbols |= !bar.showsTitles();
        QAbstractButton *refresh = bar.control(QStringLiteral("refresh"));
        ASSERT_NE(refresh, nullptr);
        EXPECT_TRUE(refresh->isVisible()) << width;
        // The button's style has to agree with what the bar reports, so a bar that changes its
        // flag but not its buttons fails here.
        EXPECT_EQ(qobject_cast<QToolButton *>(refresh)->toolButtonStyle(),
                  bar.showsTitles() ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
        // The brand block never shrinks; the filler keeps at least its minimum.
        if (brandWidth < 0)
            brandWidth = brand->width();
        EXPECT_EQ(brand->width(), brandWidth) << width;
        // The filler's minimum is not required at 560, where the symbols alone may need the room.
        if (width >= 640) {
            EXPECT_GE(filler->width(), 8) << width;
        }
        if (width >= 1240) {
            EXPECT_TRUE(bar.showsTitles()) << width;
        }
    }
    EXPECT_TRUE(sawTitles);
    EXPECT_TRUE(sawSymbols);
    // Titles come back when the bar grows again.
    bar.resize(1400, CommandBar::barHeight);
    QApplication::processEvents();
    EXPECT_TRUE(bar.showsTitles());

    // The fit rule itself: the titled row must leave the filler its 8 points.
    EXPECT_TRUE(commandBarShowsTitles(1000, 400, 592));
    // 1000 - 400 - 592 leaves exactly 8, which is enough; with 593 only 7 remain and the titles
    // go.
    EXPECT_FALSE(commandBarShowsTitles(1000, 400, 593));
}

// The label is read straight after each change with no event processing between, so it has to
// follow the store's signals directly.
TEST_F(LayoutTest, ContextLineFollowsIdentityUnifiedAccountThenMailbox)
{
    MainWindowContent &window = content();
    QLabel *context = window.commandBar()->contextLabel();
    store->selectAccount(G);
    EXPECT_EQ(context->text(), QStringLiteral("Work"));
    store->selectUnifiedInbox();
    EXPECT_EQ(context->text(), QStringLiteral("All Inboxes"));
    store->selectSendingIdentity(SendingIdentity{QStringLiteral("sales@example.com"), G});
    // Sets the unified flag while an identity is selected, so that both apply and the identity is
    // seen to win.
    store->setIsUnifiedInboxSelected(true);
    EXPECT_EQ(context->text(), QStringLiteral("sales@example.com"));
    store->setSelectedSendingIdentity(std::nullopt);
    store->setIsUnifiedInboxSelected(false);
    // With the identity, the unified flag and the account gone, the mailbox name is the last thing
    // to fall back on.
    store->setAccounts({});
    store->setSelectedAccountID(std::nullopt);
    EXPECT_EQ(context->text(), store->selectedMailboxDisplayName());
}

TEST_F(LayoutTest, SelectedMailboxChoosesTheListAndReaderPanes)
{
    int listBuilt = 0;
    MainWindowPanes panes;
    // Counts how often the list pane is built, and names the widget so that it can be found in the
    // window.
    panes.messageList = [&](MailStore &, QWidget *parent) {
        ++listBuilt;
        auto *w = new QWidget(parent);
        w->setObjectName(QStringLiteral("messageList"));
        return w;
    };
    MainWindowContent &window = content(std::move(panes));
    store->selectAccount(G);
    EXPECT_NE(window.listPane()->findChild<QWidget *>(QStringLiteral("messageList")), nullptr);
    // Taken as a baseline instead of a fixed number, since the window may build the pane more than
    // once on its way to the inbox.
    const int builtForInbox = listBuilt;
    store->selectMailbox(MailboxKind::sent); // same kind of pane: kept
    EXPECT_EQ(listBuilt, builtForInbox);

    store->selectMailbox(MailboxKind::drafts);
    auto *placeholder = window.readerPane()->findChild<ContentUnavailableView *>();
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->title(), QStringLiteral("Drafts"));
    EXPECT_EQ(placeholder->description(), QStringLiteral("Open a saved draft from the list to continue writing."));
    store->selectMailbox(MailboxKind::scheduled);
    QApplication::processEvents(); // the replaced panes are deleted later
    // The earlier placeholder belongs to a pane that has been replaced, so it is looked up again
    // and the old pointer is not used.
    placeholder = window.readerPane()->findChild<ContentUnavailableView *>();
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->title(), QStringLiteral("Scheduled"));
}

TEST_F(LayoutTest, CommandBarEnablingFollowsMailboxSelectionAndLoading)
{
    MainWindowContent &window = content();
    CommandBar *bar = window.commandBar();
    showMessages(G, MailboxKind::inbox, {sampleMessage(G, QStringLiteral("m1"), 10)});
    // Without a selected message the checks on archive would say nothing about mailbox or loading.
    ASSERT_TRUE(store->selectedMessage().has_value());
    EXPECT_TRUE(bar->control(QStringLiteral("archive"))->isEnabled());
    EXPECT_TRUE(bar->control(QStringLiteral("refresh"))->isEnabled());
    store->setIsLoading(true);
    EXPECT_FALSE(bar->control(QStringLiteral("archive"))->isEnabled());
    EXPECT_FALSE(bar->control(QStringLiteral("refresh"))->isEnabled());
    // Ends the loading state, which would otherwise keep the buttons disabled in the mailboxes
    // below.
    store->setIsLoading(false);

    // Spam: Not Spam stands where Archive was; More shows Report Spam disabled, then Not Spam.
    showMessages(G, MailboxKind::spam, {sampleMessage(G, QStringLiteral("s1"), 10)});
    EXPECT_TRUE(bar->control(QStringLiteral("notSpam"))->isVisible());
    EXPECT_FALSE(bar->control(QStringLiteral("archive"))->isVisible());
    // One menu serves the whole test, so each refill must also remove the items of the mailbox
    // before.
    QMenu more;
    bar->fillMoreMenu(&more);
    ASSERT_NE(moreItem(more, QStringLiteral("reportSpamItem")), nullptr);
    EXPECT_FALSE(moreItem(more, QStringLiteral("reportSpamItem"))->isEnabled());
    ASSERT_NE(moreItem(more, QStringLiteral("notSpamItem")), nullptr);
    EXPECT_TRUE(moreItem(more, QStringLiteral("notSpamItem"))->isEnabled());

    // Trash: restore and delete permanently appear, Move to Trash is disabled, Archive too.
    showMessages(G, MailboxKind::trash, {sampleMessage(G, QStringLiteral("t1"), 10)});
    bar->fillMoreMenu(&more);
    EXPECT_NE(moreItem(more, QStringLiteral("restoreFromTrashItem")), nullptr);
    EXPECT_TRUE(moreItem(more, QStringLiteral("deletePermanentlyItem"))->isEnabled());
    EXPECT_FALSE(moreItem(more, QStringLiteral("moveToTrashItem"))->isEnabled());
    EXPECT_FALSE(bar->control(QStringLiteral("archive"))->isEnabled());
    // The item was there for Spam a moment ago; its absence shows that filling the menu replaces
    // the old entries.
    EXPECT_EQ(moreItem(more, QStringLiteral("notSpamItem")), nullptr);

    // Drafts: no message, nothing to act on, no refresh.
    store->selectMailbox(MailboxKind::drafts);
    bar->fillMoreMenu(&more);
    EXPECT_FALSE(bar->control(QStringLiteral("refresh"))->isEnabled());
    // In Drafts the item is still listed but disabled, unlike the spam and trash items, which come
    // and go with the mailbox.
    EXPECT_FALSE(moreItem(more, QStringLiteral("replyItem"))->isEnabled());
    // Whether a submenu can be opened is a property of its action in the parent menu, hence
    // menuAction().
    EXPECT_FALSE(submenu(more, QStringLiteral("snoozeMenu"))->menuAction()->isEnabled());

    // A starred focused message reads "Remove Star".
    MailMessage starred = sampleMessage(G, QStringLiteral("m2"), 11);
    starred.isStarred = true;
    showMessages(G, MailboxKind::inbox, {starred});
    bar->fillMoreMenu(&more);
    EXPECT_EQ(moreItem(more, QStringLiteral("starItem"))->text(), QStringLiteral("Remove Star"));
    EXPECT_FALSE(submenu(more, QStringLiteral("labelMenu"))->actions().isEmpty());
}

TEST_F(LayoutTest, ArchiveReplyAndTrashReachTheStoreWithTheSelection)
{
    MainWindowContent &window = content();
    CommandBar *bar = window.commandBar();
    showMessages(G, MailboxKind::inbox,
                 {sampleMessage(G, QStringLiteral("m1"), 10), sampleMessage(G, QStringLiteral("m2"), 9)});

    QMenu more;
    bar->fillMoreMenu(&more);
    moreItem(more, QStringLiteral("replyItem"))->trigger();
    ASSERT_TRUE(store->composeMode().has_value());
    // Compares ids: the mode opened from the menu must be the reply to the message selected in the
    // store.
    EXPECT_EQ(store->composeMode()->id(), ComposeMode::reply(*store->selectedMessage()).id());
    // Closes the reply again so that the archive step starts without an open compose mode.
    store->setComposeMode(std::nullopt);

    bar->control(QStringLiteral("archive"))->click();
    ASSERT_TRUE(waitUntil(store.get(), &MailStore::messagesByAccountChanged, [&] {
        return store->messages(G, MailboxKind::inbox).size() == 1;
    }));
    // m2 is what remains, so the click archived m1, the message shown first.
    EXPECT_EQ(store->messages(G, MailboxKind::inbox).first().id, QStringLiteral("m2"));
    // The list and the server are waited for separately, because the change in the store does not
    // show that the request has arrived.
    EXPECT_TRUE(waitUntil(&server.http(), &FakeHttpServer::requestReceived,
                          [&] { return !server.apiRequests(QStringLiteral("messages/m1/modify")).isEmpty(); }));
    EXPECT_EQ(undo.count(), 1);
    EXPECT_EQ(undo.text(0), QStringLiteral("Archive Message"));

    // Puts the focus on m2 explicitly, so the trash step does not rest on what archiving left
    // selected. The menu is filled afterwards and thus works for m2.
    store->focusMessage(MessageKey{G, QStringLiteral("m2")});
    bar->fillMoreMenu(&more);
    moreItem(more, QStringLiteral("moveToTrashItem"))->trigger();
    ASSERT_TRUE(waitUntil(store.get(), &MailStore::messagesByAccountChanged,
                          [&] { return store->messages(G, MailboxKind::inbox).isEmpty(); }));
    EXPECT_TRUE(waitUntil(&server.http(), &FakeHttpServer::requestReceived,
                          [&] { return !server.apiRequests(QStringLiteral("messages/m2/trash")).isEmpty(); }));
}

TEST_F(LayoutTest, SnoozeAndReminderPresetsUseTheStoresClock)
{
    MainWindowContent &window = content();
    showMessages(G, MailboxKind::inbox, {sampleMessage(G, QStringLiteral("m1"), 10)});
    // Read once from the harness's clock, so the dates below can be compared exactly instead of
    // within a tolerance.
    const Date now = harness.clock.now();
    QMenu more;
    window.commandBar()->fillMoreMenu(&more);
    QMenu *remind = submenu(more, QStringLiteral("remindMenu"));
    ASSERT_NE(remind, nullptr);
    // 604800 is 7 * 86400. The span is elapsed time, so across a daylight saving change the
    // reminder falls at another hour of the day.
    remind->actions().at(2)->trigger(); // Next Week: exactly seven days of seconds
    ASSERT_EQ(store->followUpReminders().size(), 1);
    EXPECT_EQ(store->followUpReminders().first().remindAt, now.addingSeconds(604800));

    QMenu *snooze = submenu(more, QStringLiteral("snoozeMenu"));
    ASSERT_NE(snooze, nullptr);
    EXPECT_EQ(snooze->actions().at(0)->text(), QStringLiteral("Later Today"));
    snooze->actions().at(0)->trigger();
    // The reminder above can be read as soon as its item is triggered, whereas the snoozed message
    // is waited for.
    ASSERT_TRUE(waitUntil(store.get(), &MailStore::snoozedMessagesChanged,
                          [&] { return !store->snoozedMessages().isEmpty(); }));
    // Later Today means three hours, 10800 seconds, after the clock's present time.
    EXPECT_EQ(store->snoozedMessages().first().wakeDate, now.addingSeconds(3 * 3600));
}

TEST_F(LayoutTest, PermanentDeleteActsOnTheMessagesShownWhenItOpened)
{
    MainWindowContent &window = content();
    showMessages(G, MailboxKind::trash,
                 {sampleMessage(G, QStringLiteral("t1"), 10), sampleMessage(G, QStringLiteral("t2"), 9)});
    // Opens the confirmation while t1 is shown, which fixes t1 as the target.
    window.confirmPermanentDelete();
    QMessageBox *box = window.permanentDeleteAlert()->box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Delete permanently?"));
    // The focus moves while the confirmation is open; the shown message is still the target.
    store->focusMessage(MessageKey{G, QStringLiteral("t2")});
    box->findChild<QAbstractButton *>(QStringLiteral("deletePermanentlyButton"))->click();
    // The confirmation ends with the click itself and does not wait for the server's answer.
    EXPECT_FALSE(window.isConfirmingPermanentDelete());
    ASSERT_TRUE(waitUntil(&server.http(), &FakeHttpServer::requestReceived, [&] {
        return !server.apiRequests(QStringLiteral("messages/t1")).isEmpty();
    }));
    // The store has to follow as well: t1 leaves the trash and t2, focused in the meantime, stays.
    EXPECT_TRUE(waitUntil(store.get(), &MailStore::messagesByMailboxKeyChanged, [&] {
        const auto left = store->messages(G, MailboxKind::trash);
        return left.size() == 1 && left.first().id == QStringLiteral("t2");
    }));
    // Other requests for t2 are allowed, so the loop looks at the method and rules out a DELETE.
    for (const auto &request : server.apiRequests(QStringLiteral("messages/t2")))
        EXPECT_NE(request.http.method, QByteArray("DELETE"));

    // Cancel deletes nothing and ends the confirmation.
    window.confirmPermanentDelete();
    window.permanentDeleteAlert()->box()->findChild<QAbstractButton *>(QStringLiteral("cancelButton"))->click();
    EXPECT_FALSE(window.isConfirmingPermanentDelete());
}

TEST(NextMorning, IsNineOnTheFollowingCalendarDay)
{
    // Half past midnight on the 10th gives nine o'clock on the 11th, not the nine o'clock 8.5
    // hours ahead: the calendar day counts, not the next time the clock shows nine.
    const QDateTime halfPastMidnight(QDate(2026, 3, 10), QTime(0, 30), Qt::LocalTime);
    const QDateTime expected(QDate(2026, 3, 11), QTime(9, 0), Qt::LocalTime);
    EXPECT_EQ(nextMorning(Date::fromQDateTime(halfPastMidnight)), Date::fromQDateTime(expected));
    // The last evening of the year must carry over into the next month and year. Input and
    // expected value are both built in local time, so they follow the machine's time zone
    // together.
    const QDateTime evening(QDate(2026, 12, 31), QTime(23, 0), Qt::LocalTime);
    EXPECT_EQ(nextMorning(Date::fromQDateTime(evening)),
              Date::fromQDateTime(QDateTime(QDate(2027, 1, 1), QTime(9, 0), Qt::LocalTime)));
}

} // namespace
} // namespace pelmar::test
