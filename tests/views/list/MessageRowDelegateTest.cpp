// The message row: what it shows from the list roles, its elision and layout, and the
// delegate in a real list over a small QStandardItemModel.
#include "models/MailboxKind.h"
#include "views/list/MessageRowDelegate.h"
#include "views/rows/MessageListRoles.h"

#include <QDir>
#include <QListView>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// The defaults describe a plain, read inbox message, so a test sets only what it is about. Account
// name and priority are variants because absent has to differ from empty: left alone, they reach
// the item as invalid values.
struct RowValues
{
    QString sender = QStringLiteral("Ann Example");
    QStringList recipients;
    QString subject = QStringLiteral("Quarterly numbers");
    QString preview = QStringLiteral("Here are the figures we talked about.");
    // A fixed moment, so the row doesn't depend on the day the test runs.
    QDateTime receivedAt = QDateTime(QDate(2026, 3, 2), QTime(14, 5));
    bool isUnread = false;
    bool isStarred = false;
    MailboxKind mailbox = MailboxKind::inbox;
    QVariant accountName;
    bool showsAccount = false;
    QVariant priority;
};

// The caller owns the returned item until appendRow hands it to a model. A role that is not set
// here reads as an invalid variant, so a new role used by the row needs a line here as well.
QStandardItem *makeItem(const RowValues &values)
{
    auto *item = new QStandardItem;
    // Derived from the subject, so rows with the same subject also share their id.
    item->setData(QStringLiteral("m-") + values.subject, MessageIDRole);
    item->setData(QStringLiteral("imap:ann@example.com"), AccountIDRole);
    item->setData(values.sender, SenderRole);
    item->setData(values.recipients, RecipientsRole);
    item->setData(values.subject, SubjectRole);
    item->setData(values.preview, PreviewRole);
    item->setData(values.receivedAt, ReceivedAtRole);
    item->setData(values.isUnread, IsUnreadRole);
    item->setData(values.isStarred, IsStarredRole);
    // Stored as a plain int, not as the enum type.
    item->setData(int(values.mailbox), MailboxRole);
    item->setData(values.accountName, AccountNameRole);
    item->setData(values.showsAccount, ShowsAccountRole);
    item->setData(values.priority, PriorityRole);
    // Keeps a double click or the edit key from opening an editor in the list.
    item->setEditable(false);
    return item;
}

// The model lives only inside this function, so the returned content has to hold its own copies
// and must not lean on the index. The locale is fixed to keep the time text the same on every
// machine.
MessageRowContent contentOf(const RowValues &values, bool selected = false)
{
    QStandardItemModel model;
    model.appendRow(makeItem(values));
    return MessageRowContent::fromIndex(model.index(0, 0), selected, QLocale(QLocale::English, QLocale::UnitedStates));
}

} // namespace

TEST(MessageRowContent, RecipientSummarySkipsEmptyEntries)
{
    EXPECT_EQ(MessageRowContent::recipientSummary({}), QStringLiteral("Unknown recipient"));
    // A list with nothing but empty entries counts as an empty list, not as one that joins to a
    // lone comma.
    EXPECT_EQ(MessageRowContent::recipientSummary({QString(), QString()}), QStringLiteral("Unknown recipient"));
    EXPECT_EQ(MessageRowContent::recipientSummary({QString(), QStringLiteral("Ann"), QStringLiteral("Bob")}),
              QStringLiteral("To: Ann, Bob"));
    // Stored as they are: no trimming.
    EXPECT_EQ(MessageRowContent::recipientSummary({QStringLiteral(" Ann ")}), QStringLiteral("To:  Ann "));
}

TEST(MessageRowContent, SentShowsRecipientsOtherMailboxesTheSender)
{
    RowValues values;
    values.recipients = {QString(), QStringLiteral("Ann"), QStringLiteral("Bob")};
    EXPECT_EQ(contentOf(values).name, QStringLiteral("Ann Example"));
    // The recipients were already set for the first check; only the mailbox decides which name is
    // shown.
    values.mailbox = MailboxKind::sent;
    EXPECT_EQ(contentOf(values).name, QStringLiteral("To: Ann, Bob"));
    values.recipients = {QString()};
    // The fallback text stands alone, without the "To: " in front.
    EXPECT_EQ(contentOf(values).name, QStringLiteral("Unknown recipient"));
}

TEST(MessageRowContent, AccountLineOnlyInTheUnifiedInboxWithTheIdWhenTheAccountIsGone)
{
    RowValues values;
    values.accountName = QStringLiteral("Work");
    // A known account name is not enough; the flag decides whether there is a line at all.
    EXPECT_FALSE(contentOf(values).accountLine.has_value());
    values.showsAccount = true;
    EXPECT_EQ(contentOf(values).accountLine, QStringLiteral("Work"));
    values.accountName = QVariant();
    // With the name missing, the line falls back to the id that makeItem stores under
    // AccountIDRole.
    EXPECT_EQ(contentOf(values).accountLine, QStringLiteral("imap:ann@example.com"));
}

// Two inputs meet here: whether the row is selected is fixed when the content is built, while the
// shade and the ordinary text colour are passed with each call.
TEST(MessageRowContent, HeadlineIsBlueOnlyWhenUnreadAndNotSelected)
{
    const QColor primary(Qt::black);
    RowValues values;
    values.isUnread = true;
    const MessageRowContent unread = contentOf(values);
    // The first argument chooses between two blues, the deeper one for false and the lighter one
    // for true. The passed colour is ignored for as long as the blue applies.
    EXPECT_EQ(unread.headlineColor(false, primary), QColor::fromRgbF(0.05f, 0.28f, 0.72f));
    EXPECT_EQ(unread.headlineColor(true, primary), QColor::fromRgbF(0.4f, 0.7f, 1.0f));
    EXPECT_TRUE(unread.isBold() && unread.showsUnreadDot() && unread.showsMarkReadButton());

    const MessageRowContent selected = contentOf(values, true);
    EXPECT_EQ(selected.headlineColor(false, primary), primary);
    // Selection removes only the blue.
    EXPECT_TRUE(selected.isBold() && selected.showsUnreadDot() && selected.showsMarkReadButton());

    values.isUnread = false;
    const MessageRowContent read = contentOf(values);
    EXPECT_EQ(read.headlineColor(false, primary), primary);
    // Joined with "or" inside EXPECT_FALSE, so a single leftover mark fails the check.
    EXPECT_FALSE(read.isBold() || read.showsUnreadDot() || read.showsMarkReadButton());
}

TEST(MessageRowContent, PriorityMarksAndTheContextMenuItem)
{
    RowValues values;
    EXPECT_FALSE(contentOf(values).priorityMark().has_value());
    // An unknown priority is treated like a missing one: no mark, rather than a default one.
    values.priority = QStringLiteral("bogus");
    EXPECT_FALSE(contentOf(values).priorityMark().has_value());
    // Only high counts as an alarm. Medium and low share a symbol, so the help text is what tells
    // them apart.
    const struct
    {
        const char *raw;
        const char *symbol;
        bool alarm;
        const char *help;
    } cases[] = {{"high", "exclamationmark.circle.fill", true, "AI priority: High"},
                 {"medium", "sparkles", false, "AI priority: Medium"},
                 {"low", "sparkles", false, "AI priority: Low"}};
    for (const auto &c : cases) {
        values.priority = QString::fromLatin1(c.raw);
        const auto mark = contentOf(values).priorityMark();
        ASSERT_TRUE(mark.has_value()) << c.raw;
        EXPECT_EQ(mark->symbol, QString::fromLatin1(c.symbol));
        EXPECT_EQ(mark->isAlarm, c.alarm);
        EXPECT_EQ(mark->helpText, QString::fromLatin1(c.help));
    }

    // The menu item offers the opposite of the present state: an unread row can be marked read,
    // and a read one unread.
    values.isUnread = true;
    EXPECT_EQ(contentOf(values).contextMenuItem().title, QStringLiteral("Mark as Read"));
    EXPECT_TRUE(contentOf(values).contextMenuItem().marksRead);
    values.isUnread = false;
    EXPECT_EQ(contentOf(values).contextMenuItem().title, QStringLiteral("Mark as Unread"));
    EXPECT_EQ(contentOf(values).contextMenuItem().symbol, QStringLiteral("envelope.badge"));
}

TEST(MessageRowContent, TimeOnlyWhateverTheDay)
{
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // Nine days back, so a formatter that turns to dates for older mail would fail here.
    const QDateTime daysAgo = QDateTime::currentDateTime().addDays(-9);
    const QString text = MessageRowContent::timeText(daysAgo, us);
    EXPECT_EQ(text, us.toString(daysAgo.time(), QStringLiteral("h:mm AP")));
    // The 59 seconds are dropped, not rounded up to 14:06.
    EXPECT_EQ(MessageRowContent::timeText(QDateTime(QDate(2020, 1, 2), QTime(14, 5, 59)), QLocale::c()),
              QStringLiteral("14:05"));
    // The German format pads the hour: 9:07 becomes 09:07.
    EXPECT_EQ(MessageRowContent::timeText(QDateTime(QDate(2020, 1, 2), QTime(9, 7)), QLocale(QLocale::German)),
              QStringLiteral("09:07"));
    // A US short date such as 3/2/2026 contains the day followed by a slash, here "2/", which a
    // time never has.
    EXPECT_FALSE(text.contains(QString::number(daysAgo.date().day()) + QLatin1Char('/')));
    EXPECT_FALSE(text.contains(QString::number(daysAgo.date().year())));
    // An invalid date gives an empty text, not a placeholder.
    EXPECT_TRUE(MessageRowContent::timeText(QDateTime(), us).isEmpty());
}

// The layout is computed by a static function from a rectangle, the fonts and the content, so the
// geometry can be checked without a list or a painter.
TEST(MessageRowLayout, LongTextIsElidedAndTrailingMarksKeepTheirPlace)
{
    RowValues values;
    values.sender = QStringLiteral("A very long sender name that cannot possibly fit into a narrow message row at all");
    values.subject = QStringLiteral("An equally long subject line that goes on and on well past the edge of the row");
    // 400 characters, far more than two lines at a width of 320.
    values.preview = QString(QStringLiteral("word ")).repeated(80);
    values.isUnread = true;
    values.isStarred = true;
    values.priority = QStringLiteral("high");
    const MessageRowContent row = contentOf(values);
    const MessageRowFonts fonts = MessageRowFonts::from(QFont());
    const MessageRowLayout at = MessageRowDelegate::layout(QRect(0, 0, 320, 120), fonts, row);

    // U+2026 is the ellipsis as a single character, not three dots.
    EXPECT_TRUE(at.elidedName.endsWith(QChar(0x2026))) << at.elidedName.toStdString();
    // Measured in the bold font because the row is unread; the same text in a regular font could
    // come out narrower and hide an overflow.
    EXPECT_LE(QFontMetricsF(fonts.bodyBold).horizontalAdvance(at.elidedName), at.name.width());
    EXPECT_TRUE(at.elidedSubject.endsWith(QChar(0x2026)));
    // Stops the test here if it fails, because the next lines index the second line.
    ASSERT_EQ(at.previewLines.size(), 2);
    EXPECT_TRUE(at.previewLines[1].endsWith(QChar(0x2026)));
    EXPECT_LE(QFontMetricsF(fonts.callout).horizontalAdvance(at.previewLines[1]), at.preview.width());

    // Left to right: dot, name, priority, star, button, time; all inside the card.
    EXPECT_LT(at.dot.right(), at.name.left());
    // The name may reach right up to the priority mark, hence "less or equal"; the marks after it
    // need a real gap between them.
    EXPECT_LE(at.name.right(), at.priority.left());
    EXPECT_LT(at.priority.right(), at.star.left());
    EXPECT_LT(at.star.right(), at.markRead.left());
    EXPECT_LT(at.markRead.right(), at.time.left());
    EXPECT_LE(at.time.right(), at.card.right());
    EXPECT_FALSE(at.leadingBar.isEmpty());
    EXPECT_EQ(MessageRowDelegate::toolTipAt(at, row, at.priority.center()), QStringLiteral("AI priority: High"));
    EXPECT_EQ(MessageRowDelegate::toolTipAt(at, row, at.markRead.center()), QStringLiteral("Mark as read without opening"));
    // Only the marks explain themselves; over the text the tooltip is empty.
    EXPECT_TRUE(MessageRowDelegate::toolTipAt(at, row, at.subject.center()).isEmpty());

    values.isUnread = false;
    values.isStarred = false;
    values.priority = QVariant();
    values.preview = QStringLiteral("Short.");
    // Same rectangle and fonts, so the differences come from the content alone. Parts that don't
    // apply come back as empty rectangles, which is how callers can tell they are absent.
    const MessageRowLayout read = MessageRowDelegate::layout(QRect(0, 0, 320, 120), fonts, contentOf(values));
    EXPECT_TRUE(read.dot.isEmpty() && read.markRead.isEmpty() && read.star.isEmpty() && read.priority.isEmpty());
    EXPECT_TRUE(read.leadingBar.isEmpty());
    // A preview that fits stays one line, unpadded and without an ellipsis.
    EXPECT_EQ(read.previewLines, QStringList{QStringLiteral("Short.")});
    EXPECT_TRUE(read.account.isEmpty());
}

namespace {

// The view takes ownership of neither model nor delegate, so all three are members here. Tests
// address the rows by position: 0 is unread with a priority, 1 starred and read, 2 unified with an
// account line, 3 sent. Add further rows at the end.
struct ListFixture : ::testing::Test
{
    QStandardItemModel model;
    QListView list;
    MessageRowDelegate delegate;

    void SetUp() override
    {
        RowValues unread;
        unread.isUnread = true;
        unread.priority = QStringLiteral("high");
        unread.subject = QStringLiteral("Unread with priority");
        model.appendRow(makeItem(unread));
        RowValues starred;
        starred.isStarred = true;
        starred.sender = QStringLiteral("Bob Builder");
        starred.subject = QStringLiteral("Starred and read");
        starred.priority = QStringLiteral("low");
        starred.preview = QString(QStringLiteral("A longer preview that wraps onto a second line and is then cut off. ")).repeated(4);
        model.appendRow(makeItem(starred));
        RowValues unified;
        unified.showsAccount = true;
        unified.accountName = QStringLiteral("Work account");
        unified.isUnread = true;
        unified.subject = QStringLiteral("In the unified inbox");
        model.appendRow(makeItem(unified));
        RowValues sent;
        sent.mailbox = MailboxKind::sent;
        sent.recipients = {QStringLiteral("Carol"), QString(), QStringLiteral("Dan")};
        sent.subject = QStringLiteral("Sent by me");
        model.appendRow(makeItem(sent));

        list.setObjectName(QStringLiteral("messageList"));
        list.setModel(&model);
        list.setItemDelegate(&delegate);
        // In this mode a plain click selects the row under it, which the button test relies on.
        list.setSelectionMode(QAbstractItemView::ExtendedSelection);
        list.resize(420, 520);
        list.show();
        // Row rectangles and clicks need a window that is really shown. A failure here also keeps
        // the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    }

    // Stands in for the option the view would pass to the delegate. initFrom fills in the widget's
    // state and palette but not the item font, so that is set by hand, and the widget's rectangle
    // is replaced by the row's.
    QStyleOptionViewItem optionFor(const QModelIndex &index)
    {
        QStyleOptionViewItem option;
        option.initFrom(&list);
        option.font = list.font();
        option.rect = list.visualRect(index);
        return option;
    }
};

} // namespace

TEST_F(ListFixture, RowsGrowForTheAccountLineAndWithTheFont)
{
    const QModelIndex plain = model.index(0, 0);
    const QModelIndex unified = model.index(2, 0);
    EXPECT_GT(delegate.sizeHint(optionFor(unified), unified).height(), delegate.sizeHint(optionFor(plain), plain).height());
    QStyleOptionViewItem larger = optionFor(plain);
    // Scales the size in points, so the list's font must have one; a font set in pixels reports
    // -1.
    larger.font.setPointSizeF(larger.font.pointSizeF() * 1.5);
    EXPECT_GT(delegate.sizeHint(larger, plain).height(), delegate.sizeHint(optionFor(plain), plain).height());
}

// Clicks go through the real view, so this covers the delegate's event handling together with the
// list's own selection.
TEST_F(ListFixture, InlineButtonMarksReadWithoutSelecting)
{
    QSignalSpy requested(&delegate, &MessageRowDelegate::markReadRequested);
    const QModelIndex unread = model.index(0, 0);
    const MessageRowContent row = MessageRowContent::fromIndex(unread, false);
    // Finds the button with the same static layout, row rectangle and font as the list's row,
    // instead of fixed coordinates that would break with another font or style.
    const MessageRowLayout at = MessageRowDelegate::layout(list.visualRect(unread), MessageRowFonts::from(list.font()), row);
    // Without a button rectangle its centre would mean nothing, and the click would prove nothing.
    ASSERT_FALSE(at.markRead.isEmpty());
    // visualRect gives viewport coordinates, so the click is sent to the viewport and not to the
    // list itself.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at.markRead.center().toPoint());
    ASSERT_EQ(requested.size(), 1);
    EXPECT_EQ(requested.first().first().value<QModelIndex>(), unread);
    EXPECT_FALSE(list.selectionModel()->isSelected(unread));

    // A click elsewhere in the row is the list's: it selects and asks nothing.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at.subject.center().toPoint());
    // Still the one request from the button; the count also carries on into the last check.
    EXPECT_EQ(requested.size(), 1);
    EXPECT_TRUE(list.selectionModel()->isSelected(unread));

    // A read row has no button where an unread one would.
    const QModelIndex read = model.index(1, 0);
    const QRect readRect = list.visualRect(read);
    // Moves the button's place from row 0 to row 1 by keeping its distance from the top of the
    // row. If row 0 starts at 0 with the button's centre at 20, and row 1 starts at 90, the click
    // lands at 110.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                      QPoint(int(at.markRead.center().x()), readRect.top() + int(at.markRead.center().y()) - list.visualRect(unread).top()));
    EXPECT_EQ(requested.size(), 1);
}

TEST_F(ListFixture, Screenshot)
{
    // Selects one row so that the picture holds both selected and unselected ones.
    list.selectionModel()->select(model.index(2, 0), QItemSelectionModel::Select);
    // The macro has to be a string literal, because it is joined with the folder name at compile
    // time.
    const QString folder = QStringLiteral(PELMAR_BINARY_DIR "/screenshots");
    // Saving an image doesn't create missing folders. An existing folder is fine.
    QDir().mkpath(folder);
    // Checks only that the picture could be written, not what it shows; each run replaces the last
    // one.
    EXPECT_TRUE(list.grab().save(folder + QStringLiteral("/message-rows.png")));
}
