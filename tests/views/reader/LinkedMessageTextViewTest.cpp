// The plain-text body view: font size of the text scale, one-click links with the
// tolerance around them, the pointing hand, and text replaced only when it changed.
#include "views/reader/LinkedMessageText.h"
#include "views/reader/LinkedMessageTextView.h"

#include <QDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace pelmar;

// The expected sizes are 14 points times the scale, for example 14 * 0.85 = 11.9 and 14 * 2.25 =
// 31.5. A scale of zero or below gives plain 14 points, as if it were 1.0. The comparison allows
// 1e-9 because such products are not exact in binary floating point.
TEST(LinkedMessageText, FontSizeIsFourteenPointsTimesTheScale)
{
    const std::pair<double, double> cases[] = {{0.85, 11.9}, {0.92, 12.88}, {1.0, 14},  {1.1, 15.4},
                                               {1.2, 16.8},  {1.35, 18.9},  {1.5, 21},  {1.65, 23.1},
                                               {1.8, 25.2},  {2.0, 28},     {2.25, 31.5}, {2.5, 35},
                                               {0.0, 14},    {-1.0, 14}};
    for (const auto &[scale, size] : cases)
        EXPECT_NEAR(LinkedMessageText::fontSize(scale), size, 1e-9) << scale;
}

TEST(LinkedMessageText, OnlyWebAndMailAnchorsAreOpenable)
{
    EXPECT_EQ(LinkedMessageText::openableLink(QStringLiteral("https://example.com/a")),
              QUrl(QStringLiteral("https://example.com/a")));
    EXPECT_EQ(LinkedMessageText::openableLink(QStringLiteral("mailto:ann@example.com")),
              QUrl(QStringLiteral("mailto:ann@example.com")));
    // A refused anchor yields an empty optional, not an empty QUrl. The list covers an empty href,
    // schemes other than web and mail, a host with a space in it and a text without a scheme.
    for (const char *href : {"", "javascript:alert(1)", "file:///etc/passwd", "ftp://example.com/x", "tel:123",
                             "https://exa mple.com", "not a url"})
        EXPECT_FALSE(LinkedMessageText::openableLink(QString::fromUtf8(href)).has_value()) << href;
}

TEST(LinkedMessageText, SameContentComparesCharactersAndFormats)
{
    const auto a = LinkedMessageText::build(QStringLiteral("Hello https://example.com there"), 1.0);
    const auto b = LinkedMessageText::build(QStringLiteral("Hello https://example.com there"), 1.0);
    EXPECT_TRUE(LinkedMessageText::sameContent(*a, *b));
    EXPECT_FALSE(LinkedMessageText::sameContent(*a, *LinkedMessageText::build(QStringLiteral("Hello https://example.com there!"), 1.0)));
    // The characters are equal here, but 14 against 15.4 points makes the formats differ. A
    // comparison of plain text alone would miss a change of scale.
    EXPECT_FALSE(LinkedMessageText::sameContent(*a, *LinkedMessageText::build(QStringLiteral("Hello https://example.com there"), 1.1)));
    // Same characters, but the address is no longer a link of its own.
    EXPECT_FALSE(LinkedMessageText::sameContent(*LinkedMessageText::build(QStringLiteral("a https://example.org b"), 1.0),
                                                *LinkedMessageText::build(QStringLiteral("a httpx://example.org b"), 1.0)));
}

namespace {

struct TextViewFixture : ::testing::Test
{
    LinkedMessageTextView view;
    QList<QUrl> opened;

    void SetUp() override
    {
        // Clicked links land in `opened` in click order, so a test can check the target as well as
        // the number of openings.
        view.setLinkOpener([this](const QUrl &url) { opened.append(url); });
        view.resize(520, 240);
        view.show();
        // The tests turn text positions into pixels, so the view has to be on screen and laid out
        // first. A fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // The middle of the character at `position`, in viewport coordinates.
    QPoint pointAt(int position)
    {
        // The caret rectangles before and after the character give its left and right edges:
        // carets at x = 40 and x = 48 put the point at 44. Both must be on the same line, so
        // `position` must not be the last character before a wrap.
        QTextCursor cursor(view.document());
        cursor.setPosition(position);
        const QRect left = view.cursorRect(cursor);
        cursor.setPosition(position + 1);
        const QRect right = view.cursorRect(cursor);
        return QPoint((left.x() + right.x()) / 2, left.center().y());
    }

    // The result is used as a cursor position, so the text must be present in what the view
    // displays; indexOf gives -1 for a missing one.
    int find(const QString &text) { return int(view.document()->toPlainText().indexOf(text)); }

    // The click goes to the viewport because cursorRect, and so pointAt, works in viewport
    // coordinates.
    void click(const QPoint &point) { QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point); }
};

} // namespace

TEST_F(TextViewFixture, OneClickOnALinkOpensItAndSelectsNothing)
{
    view.setText(QStringLiteral("Read https://example.com/a now\nWrite to ann@example.com today"));
    click(pointAt(find(QStringLiteral("example.com/a")) + 3));
    click(pointAt(find(QStringLiteral("ann@")) + 1));
    EXPECT_EQ(QUrl::toStringList(opened),
              (QStringList{QStringLiteral("https://example.com/a"), QStringLiteral("mailto:ann@example.com")}));
    // The clicks went into the middle of words, yet the cursor must be left without a selection.
    EXPECT_FALSE(view.textCursor().hasSelection());

    // Plain text is not a link.
    click(pointAt(find(QStringLiteral("Read")) + 1));
    EXPECT_EQ(opened.size(), 2);
}

TEST_F(TextViewFixture, LabelledAddressShowsTheLabelAsTheLink)
{
    // The address in parentheses leaves the displayed text and becomes the target of the word
    // before it. Positions from find() therefore refer to the shortened text.
    view.setText(QStringLiteral("See the Docs (https://example.com/docs) for more."));
    EXPECT_EQ(view.document()->toPlainText(), QStringLiteral("See the Docs for more."));
    // Drawn like every other link.
    QTextCursor label(view.document());
    // A cursor's charFormat() describes the character before it, so the position one past the
    // start of "Docs" reads the format of the "D".
    label.setPosition(find(QStringLiteral("Docs")) + 1);
    EXPECT_TRUE(label.charFormat().fontUnderline());
    EXPECT_EQ(label.charFormat().foreground().color(), view.palette().color(QPalette::Link));
    click(pointAt(find(QStringLiteral("Docs")) + 1));
    EXPECT_EQ(QUrl::toStringList(opened), QStringList{QStringLiteral("https://example.com/docs")});
}

TEST_F(TextViewFixture, ClickBesideTheLinkWithinToleranceOpensPastTheLineEndDoesNot)
{
    // The link ends its line, which leaves empty space to its right at the same height.
    view.setText(QStringLiteral("Visit https://example.com/end\nsecond line"));
    // Offset 3 in "/end" is the "d", the link's last character; the caret at last + 1 is the
    // link's right edge.
    const int last = find(QStringLiteral("/end")) + 3;
    QTextCursor cursor(view.document());
    cursor.setPosition(last + 1);
    const QRect endOfLink = view.cursorRect(cursor);
    // Right of the line's end, level with the link: nothing.
    click(QPoint(view.viewport()->width() - 4, endOfLink.center().y()));
    EXPECT_TRUE(opened.isEmpty());
    // The caret after the link's last character lies within a pixel of its edge: a click
    // there counts, one 3 pixels further out does not.
    click(QPoint(endOfLink.x() + 3, endOfLink.center().y()));
    EXPECT_TRUE(opened.isEmpty());
    // The accepted click comes last, so the count of exactly one also shows that the two before it
    // opened nothing.
    click(QPoint(endOfLink.x(), endOfLink.center().y()));
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(TextViewFixture, PointingHandOnlyOverLinks)
{
    view.setText(QStringLiteral("Plain words then https://example.com/hand"));
    QTest::mouseMove(view.viewport(), pointAt(find(QStringLiteral("example.com/hand")) + 2));
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(view.viewport(), pointAt(find(QStringLiteral("words")) + 2));
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::IBeamCursor);
}

TEST_F(TextViewFixture, TextIsReplacedOnlyWhenItOrTheScaleChanges)
{
    view.setText(QStringLiteral("Body with https://example.com"));
    // Later counts are compared with this one, so replacements made while the view was set up do
    // not matter.
    const int replaced = view.replacementCount();
    view.setText(QStringLiteral("Body with https://example.com"));
    // 1.0 is already the scale in force, so this call must not rebuild the document.
    view.setTextScale(1.0);
    EXPECT_EQ(view.replacementCount(), replaced);

    view.setTextScale(1.1);
    EXPECT_EQ(view.replacementCount(), replaced + 1);
    // The first fragment of the first block is the plain text before the link. Its size shows that
    // the new scale reached ordinary text: 14 * 1.1 = 15.4.
    const QTextCharFormat format = view.document()->begin().begin().fragment().charFormat();
    EXPECT_NEAR(format.font().pointSizeF(), 15.4, 1e-6);

    view.setText(QString());
    EXPECT_TRUE(view.document()->toPlainText().isEmpty());
    // With no text there is no character under the point, and the click must simply do nothing.
    click(QPoint(10, 10));
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(TextViewFixture, Screenshot)
{
    view.setText(QStringLiteral("Hello Ann,\n\nThe report is at https://example.com/report and the "
                                "Dashboard <https://example.com/dash> has the numbers.\n"
                                "Questions to team@example.com.\n\n-- \nBob"));
    const QString folder = QStringLiteral(PELMAR_BINARY_DIR "/screenshots");
    // QPixmap::save does not create folders, so the path is made first; mkpath also succeeds when
    // it already exists.
    QDir().mkpath(folder);
    EXPECT_TRUE(view.grab().save(folder + QStringLiteral("/linked-message-text-view.png")));
}
