// The message list keeps its place through the main window's everyday actions: a click on
// a row, Archive, Move to Trash and marking leave the scroll position alone and keep the
// selected row on screen, and Alt+Down / Alt+Up step one row at a time in the list's order.
#include "WindowTestSupport.h"

#include "views/list/InboxView.h"
#include "views/list/MessageListModel.h"
#include "views/rows/MessageListRoles.h"
#include "views/shell/ElidedLabel.h"

#include <QAction>
#include <QListView>
#include <QMenu>
#include <QScrollBar>

namespace pelmar::test {
namespace {

constexpr int rowCount = 40;

class ListPlaceTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        start({accountFor(G, MailProvider::google, QStringLiteral("Work"))});
        QList<MailMessage> messages;
        for (int i = 0; i < rowCount; ++i) {
            MailMessage message = sampleMessage(G, QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')),
                                                2'000'000 - i * 60.0, QString(), i % 3 == 0);
            message.sender = QStringLiteral("Sender %1").arg(i);
            message.subject = QStringLiteral("Subject %1").arg(i);
            messages.append(message);
        }
        content(standardMainWindowPanes({}));
        showMessages(G, MailboxKind::inbox, messages);
        inbox = content().findChild<InboxView *>();
        ASSERT_NE(inbox, nullptr);
        list = content().findChild<QListView *>(QStringLiteral("messageList"));
        ASSERT_NE(list, nullptr);
        settle();
        ASSERT_EQ(inbox->listModel().rowCount(), rowCount);
    }

    int scrollValue() const { return list->verticalScrollBar()->value(); }
    int rowOf(const QString &id) const { return inbox->listModel().rowOf(MessageKey{G, id}); }
    QString idAt(int row) const { return inbox->listModel().messageKey(row).value_or(MessageKey{}).id; }
    // The first row wholly inside the viewport.
    int firstVisibleRow() const
    {
        for (int row = 0; row < inbox->listModel().rowCount(); ++row) {
            if (list->visualRect(inbox->listModel().index(row)).top() >= 0)
                return row;
        }
        return -1;
    }
    bool isOnScreen(const QString &id) const
    {
        const int row = rowOf(id);
        return row >= 0 && list->viewport()->rect().contains(list->visualRect(inbox->listModel().index(row)));
    }
    void clickRow(int row)
    {
        const QRect rect = list->visualRect(inbox->listModel().index(row));
        // A row cut off at an edge scrolls into view when clicked, as it should; these
        // tests click rows wholly on screen.
        ASSERT_TRUE(list->viewport()->rect().contains(rect)) << row;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center() + QPoint(40, 0));
    }
    // Scrolls by the wheel's path (the scroll bar) to a place well inside the list.
    void scrollToMiddle()
    {
        QScrollBar *bar = list->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << "the list must be taller than its viewport";
        bar->setValue(bar->maximum() / 2);
        settle();
        ASSERT_GT(scrollValue(), 0);
    }
    QAbstractButton *commandButton(const QString &name)
    {
        for (auto *button : content().findChildren<QAbstractButton *>(name)) {
            if (button->isVisible())
                return button;
        }
        return nullptr;
    }
    void triggerMoreItem(const QString &name)
    {
        auto *menu = content().findChild<QMenu *>(QStringLiteral("moreMenu"));
        ASSERT_NE(menu, nullptr);
        emit menu->aboutToShow();
        auto *item = menu->findChild<QAction *>(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        ASSERT_TRUE(item->isEnabled()) << name.toStdString();
        item->trigger();
    }
    bool waitUntilGone(const QString &id)
    {
        return waitUntil(store.get(), &MailStore::messagesByAccountChanged, [&] {
            settle();
            return rowOf(id) < 0;
        });
    }

    InboxView *inbox = nullptr;
    QListView *list = nullptr;
};

TEST_F(ListPlaceTest, ClickingARowKeepsTheScrollPosition)
{
    scrollToMiddle();
    const int before = scrollValue();
    const int row = firstVisibleRow() + 1;
    const QString id = idAt(row);
    ASSERT_TRUE(isOnScreen(id));
    clickRow(row);
    settle();
    EXPECT_EQ(idOf(store->selectedMessageID()), id);
    EXPECT_EQ(scrollValue(), before);
    EXPECT_TRUE(isOnScreen(id));

    // A second click lower down.
    const int lower = firstVisibleRow() + 2;
    const QString lowerID = idAt(lower);
    ASSERT_TRUE(isOnScreen(lowerID));
    clickRow(lower);
    settle();
    EXPECT_EQ(idOf(store->selectedMessageID()), lowerID);
    EXPECT_EQ(scrollValue(), before);
    EXPECT_TRUE(isOnScreen(lowerID));
}

TEST_F(ListPlaceTest, ArchiveTrashAndMarkingKeepTheListInPlace)
{
    scrollToMiddle();
    const int rowHeight = list->visualRect(inbox->listModel().index(0)).height();
    const int before = scrollValue();

    // Archive from the command bar: the row goes, the list stays where it was.
    clickRow(firstVisibleRow() + 1);
    settle();
    const QString archived = *idOf(store->selectedMessageID());
    QAbstractButton *archive = commandButton(QStringLiteral("archiveButton"));
    ASSERT_NE(archive, nullptr);
    QTest::mouseClick(archive, Qt::LeftButton);
    ASSERT_TRUE(waitUntilGone(archived));
    EXPECT_NEAR(scrollValue(), before, rowHeight);
    ASSERT_TRUE(idOf(store->selectedMessageID()).has_value());
    EXPECT_TRUE(isOnScreen(*idOf(store->selectedMessageID())));

    // Move to Trash from the More menu.
    const int beforeTrash = scrollValue();
    clickRow(firstVisibleRow() + 1);
    settle();
    const QString trashed = *idOf(store->selectedMessageID());
    triggerMoreItem(QStringLiteral("moveToTrashItem"));
    ASSERT_TRUE(waitUntilGone(trashed));
    EXPECT_NEAR(scrollValue(), beforeTrash, rowHeight);
    ASSERT_TRUE(idOf(store->selectedMessageID()).has_value());
    EXPECT_TRUE(isOnScreen(*idOf(store->selectedMessageID())));

    // Marking the selected row unread from its context menu.
    const int beforeMark = scrollValue();
    const int row = firstVisibleRow() + 1;
    clickRow(row);
    settle();
    const QString marked = idAt(row);
    // Opening the row marks it read; the menu offers the opposite of what the row shows.
    ASSERT_TRUE(waitUntil(store.get(), &MailStore::messagesByAccountChanged, [&] {
        settle();
        return !inbox->listModel().index(rowOf(marked)).data(IsUnreadRole).toBool();
    }));
    emit list->customContextMenuRequested(list->visualRect(inbox->listModel().index(row)).center());
    auto *menu = inbox->findChild<QMenu *>(QStringLiteral("messageRowMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_FALSE(menu->actions().isEmpty());
    ASSERT_EQ(menu->actions().first()->text(), QStringLiteral("Mark as Unread"));
    menu->actions().first()->trigger();
    menu->close();
    ASSERT_TRUE(waitUntil(store.get(), &MailStore::messagesByAccountChanged, [&] {
        settle();
        return inbox->listModel().index(rowOf(marked)).data(IsUnreadRole).toBool();
    }));
    settle();
    EXPECT_EQ(scrollValue(), beforeMark);
    EXPECT_TRUE(isOnScreen(marked));
}

// A refresh that learns the open message was deleted elsewhere takes its row away; the list
// does not take that for the user clearing the selection, so the reader keeps the message.
TEST_F(ListPlaceTest, RowsLeavingTheListLeaveTheSelectionAndTheReaderAlone)
{
    scrollToMiddle();
    const int row = firstVisibleRow() + 2;
    const QString chosen = idAt(row);
    const QString above = idAt(row - 1);
    const QPoint place = list->viewport()->mapTo(&content(), list->visualRect(inbox->listModel().index(row)).center());
    QTest::mouseClick(content().windowHandle(), Qt::LeftButton, {}, place);
    settle();
    ASSERT_EQ(idOf(store->selectedMessageID()), chosen);
    auto *subject = content().findChild<ElidedLabel *>(QStringLiteral("conversationSubject"));
    ASSERT_NE(subject, nullptr);
    ASSERT_EQ(subject->fullText(), store->selectedMessage()->subject);
    const QString shown = subject->fullText();

    QList<MailMessage> remaining = store->messagesByAccount().value(G);
    remaining.removeIf([&](const MailMessage &m) { return m.id == chosen || m.id == above; });
    store->setMessages(remaining, G, MailboxKind::inbox);
    settle();
    ASSERT_LT(rowOf(chosen), 0);
    EXPECT_EQ(idOf(store->selectedMessageID()), chosen);
    EXPECT_EQ(idsOf(store->selectedMessageIDs()), QSet<QString>{chosen});
    EXPECT_TRUE(subject->isVisible());
    EXPECT_EQ(subject->fullText(), shown);
    EXPECT_TRUE(list->selectionModel()->selectedIndexes().isEmpty());
}

TEST_F(ListPlaceTest, AltArrowsStepOneRowInTheListsOrder)
{
    clickRow(1);
    settle();
    ASSERT_EQ(idOf(store->selectedMessageID()), idAt(1));
    list->setFocus();
    QStringList visited{idAt(1)};
    QStringList expected{idAt(1)};
    for (int step = 0; step < 12; ++step) {
        QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier);
        settle();
        visited.append(idOf(store->selectedMessageID()).value_or(QString()));
        expected.append(idAt(2 + step));
        EXPECT_TRUE(isOnScreen(visited.last())) << visited.last().toStdString();
    }
    for (int step = 0; step < 5; ++step) {
        QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier);
        settle();
        visited.append(idOf(store->selectedMessageID()).value_or(QString()));
        expected.append(idAt(12 - step));
    }
    EXPECT_EQ(visited, expected);
    // The list's own selection follows the same single row.
    const QModelIndexList selected = list->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().row(), 8);
    EXPECT_EQ(list->currentIndex().row(), 8);
}

} // namespace
} // namespace pelmar::test
