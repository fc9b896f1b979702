// Tests of the body value: copies are independent of their source, and equality sees
// characters, paragraph formats and character formats but not how runs are split.
#include "views/composer/RichText.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using namespace pelmar;
using namespace Qt::StringLiterals;

namespace {

TEST(RichText, CopyIsIndependentOfItsSource)
{
    QTextDocument source;
    QTextCursor(&source).insertText(u"one"_s);
    const RichText copy = RichText::fromDocument(source);
    // A new cursor starts at position 0, so this goes in front of "one". A copy that shared its
    // content with the source would now read "zero one".
    QTextCursor(&source).insertText(u"zero "_s);
    EXPECT_EQ(copy.plainText(), u"one"_s);
    EXPECT_TRUE(RichText().isEmpty());
    // A default value and one made from a null string have to compare equal, so that "no text" has
    // a single meaning.
    EXPECT_EQ(RichText(), RichText::fromPlainText(QString()));
}

TEST(RichText, EqualityByContentAndFormats)
{
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);

    QTextDocument oneRun;
    QTextCursor(&oneRun).insertText(u"abcd"_s, bold);
    // The same bold text as oneRun, but put in by two insertions.
    QTextDocument twoRuns;
    QTextCursor cursor(&twoRuns);
    cursor.insertText(u"ab"_s, bold);
    cursor.insertText(u"cd"_s, bold);
    EXPECT_EQ(RichText::fromDocument(oneRun), RichText::fromDocument(twoRuns)) << "run splits do not matter";
    EXPECT_TRUE(RichText::sameContent(oneRun, *RichText::fromDocument(oneRun).mutableCopy()))
        << "a copy compares equal to its source";

    QTextDocument plain;
    QTextCursor(&plain).insertText(u"abcd"_s);
    EXPECT_FALSE(RichText::fromDocument(oneRun) == RichText::fromDocument(plain)) << "formats matter";

    QTextDocument linked;
    QTextCharFormat link = bold;
    link.setAnchor(true);
    link.setAnchorHref(u"https://a.example"_s);
    QTextCursor(&linked).insertText(u"abcd"_s, link);
    QTextDocument otherLink;
    // Only the target changes. The first document keeps the old one, because insertion took the
    // format as it was then.
    link.setAnchorHref(u"https://b.example"_s);
    QTextCursor(&otherLink).insertText(u"abcd"_s, link);
    EXPECT_FALSE(RichText::sameContent(linked, otherLink)) << "link targets matter";

    QTextDocument centred;
    QTextCursor centredCursor(&centred);
    QTextBlockFormat centre;
    centre.setAlignment(Qt::AlignHCenter);
    centredCursor.setBlockFormat(centre);
    centredCursor.insertText(u"abcd"_s);
    // Both documents hold "abcd" without character formats, so the alignment of the block is the
    // only difference.
    EXPECT_FALSE(RichText::sameContent(plain, centred)) << "paragraph formats matter";

    // The letters are the same and only the paragraph break differs, so a comparison that joined
    // the blocks would miss it.
    EXPECT_FALSE(RichText::fromPlainText(u"ab\ncd"_s) == RichText::fromPlainText(u"abcd"_s));
}

} // namespace
