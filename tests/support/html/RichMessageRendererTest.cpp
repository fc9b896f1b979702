// Tests of the composer's rich-text helpers: HTML export with automatic links and without
// the writer's meta elements, appending plain text, and cleaning pasted text.
#include "support/html/RichMessageRenderer.h"

#include "support/richtext/RichTextAttributes.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using pelmar::RichMessageRenderer;
using pelmar::RichTextAttributes;
using namespace Qt::StringLiterals;

namespace {

// Checks the composer's helpers by building small documents, passing them through
// RichMessageRenderer and reading back HTML, text or formats. The helpers below set a link on a
// range and fetch the format at a position, so the tests address characters by their offset in the
// document, where a paragraph break also takes one position. Several tests also confirm that the
// source document stays as it was.
std::unique_ptr<QTextDocument> documentWith(const QString &text)
{
    auto doc = std::make_unique<QTextDocument>();
    QTextCursor(doc.get()).insertText(text);
    return doc;
}

// Merging sets only the anchor properties, so font and colour already on the range stay, and the
// link does not look like one unless other code styles it.
void link(QTextDocument &doc, int start, int length, const QString &href)
{
    QTextCursor cursor(&doc);
    cursor.setPosition(start);
    cursor.setPosition(start + length, QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setAnchor(true);
    format.setAnchorHref(href);
    cursor.mergeCharFormat(format);
}

QTextCharFormat formatAt(const QTextDocument &doc, int position)
{
    const QTextBlock block = doc.findBlock(position);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().contains(position))
            return it.fragment().charFormat();
    }
    // A paragraph's closing separator lies in no fragment, so its position ends up here with an
    // empty format.
    return {};
}

TEST(RichMessageRendererHTML, BareAddressIsLinkedAndEditorTextUnchanged)
{
    const auto doc = documentWith(u"Agenda at https://example.com/agenda.\nThanks"_s);
    const auto html = RichMessageRenderer::html(*doc);
    ASSERT_TRUE(html.has_value());
    EXPECT_TRUE(html->contains(u"<a href=\"https://example.com/agenda\">"_s)) << html->toStdString();
    // "Agenda at " is 10 characters long, so position 12 falls inside the address.
    EXPECT_FALSE(formatAt(*doc, 12).isAnchor()) << "the editor's own text is not changed";
}

TEST(RichMessageRendererHTML, ExistingLinkKeepsItsTarget)
{
    auto doc = documentWith(u"Go to https://a.example now"_s);
    link(*doc, 6, 17, u"https://b.example/"_s);
    const auto html = RichMessageRenderer::html(*doc);
    ASSERT_TRUE(html.has_value());
    EXPECT_TRUE(html->contains(u"href=\"https://b.example/\""_s));
    EXPECT_FALSE(html->contains(u"href=\"https://a.example\""_s));
}

TEST(RichMessageRendererHTML, WriterMetaElementsRemovedRestKept)
{
    const auto doc = documentWith(u"Hello"_s);
    const QString raw = doc->toHtml();
    // Makes sure the writer does emit this element; otherwise its absence below would prove
    // nothing.
    ASSERT_TRUE(raw.contains(u"<meta charset=\"utf-8\" />"_s));
    const auto html = RichMessageRenderer::html(*doc);
    ASSERT_TRUE(html.has_value());
    EXPECT_FALSE(html->contains(u"<meta"_s));
    // "Hello" holds no address, so the two removed elements are the only difference allowed from
    // the writer's own output.
    QString expected = raw;
    expected.remove(u"<meta name=\"qrichtext\" content=\"1\" />"_s).remove(u"<meta charset=\"utf-8\" />"_s);
    EXPECT_EQ(*html, expected);
}

TEST(RichMessageRendererHTML, LoneSurrogateGivesNoHTML)
{
    const auto doc = documentWith(u"a"_s + QChar(0xDC00));
    // A low surrogate without its high half is not valid UTF-16, and the result is then an empty
    // optional, not damaged HTML.
    EXPECT_FALSE(RichMessageRenderer::html(*doc).has_value());
}

TEST(RichMessageRendererAppend, AppendsInStandardFontWithoutChangingTheOriginal)
{
    auto doc = documentWith(u"Body"_s);
    QTextCursor cursor(doc.get());
    cursor.select(QTextCursor::Document);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.mergeCharFormat(bold);
    // Taken after the bold is applied, so both later comparisons are against the bold document.
    const QString before = doc->toHtml();

    EXPECT_EQ(RichMessageRenderer::appendingPlainText(QString(), *doc)->toHtml(), before);

    const auto appended = RichMessageRenderer::appendingPlainText(u"\n-- \nSignature"_s, *doc);
    EXPECT_EQ(appended->toPlainText(), u"Body\n-- \nSignature"_s);
    // characterCount includes the final paragraph separator: 18 characters of text give 19, and
    // the last letter is at 17.
    const QTextCharFormat tail = formatAt(*appended, appended->characterCount() - 2);
    EXPECT_EQ(tail.font(), RichTextAttributes::standardFont());
    EXPECT_NE(tail.fontWeight(), int(QFont::Bold));
    EXPECT_EQ(doc->toHtml(), before);
}

TEST(RichMessageRendererPaste, TakesEditorFontAndKeepsLinks)
{
    auto pasted = documentWith(u"Bold red\nsite and www.plain.example"_s);
    QTextCursor cursor(pasted.get());
    cursor.select(QTextCursor::Document);
    QTextCharFormat loud;
    loud.setFontWeight(QFont::Bold);
    loud.setForeground(Qt::red);
    loud.setFontFamilies({u"Courier"_s});
    loud.setFontPointSize(30);
    cursor.mergeCharFormat(loud);
    QTextBlockFormat indented;
    indented.setLeftMargin(40);
    cursor.mergeBlockFormat(indented);
    // The break after "Bold red" takes position 8, so "site" covers 9 to 12. The link is set after
    // the loud format and carries that format too, which the paste must replace without losing the
    // target.
    link(*pasted, 9, 4, u"https://site.example/"_s);

    QFont editor(u"Serif"_s);
    editor.setPointSizeF(14);
    const auto text = RichMessageRenderer::normalizedPastedText(*pasted, editor);
    EXPECT_EQ(text->toPlainText(), pasted->toPlainText());

    const QTextCharFormat plain = formatAt(*text, 0);
    EXPECT_EQ(plain.font(), editor);
    EXPECT_EQ(plain.foreground().color(), RichTextAttributes::textColor());
    EXPECT_FALSE(plain.isAnchor());
    // Paragraph formatting is dropped as well: the margin of 40 set above must not survive.
    EXPECT_EQ(text->begin().blockFormat().leftMargin(), 0);

    const QTextCharFormat site = formatAt(*text, 10);
    EXPECT_EQ(site.anchorHref(), u"https://site.example/"_s);
    EXPECT_TRUE(site.fontUnderline());
    EXPECT_EQ(site.foreground().color(), RichTextAttributes::linkColor());
    // Only the family is compared, since the underline counts as part of a QFont and would make
    // the whole fonts differ.
    EXPECT_EQ(site.font().family(), editor.family());

    // The www address runs from 18 to 34, so 25 is inside it; this link was never set on the
    // pasted text and must come from detection.
    const QTextCharFormat detected = formatAt(*text, 25);
    EXPECT_EQ(detected.anchorHref(), u"https://www.plain.example"_s);
    EXPECT_TRUE(detected.fontUnderline());
}

} // namespace
