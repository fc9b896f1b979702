// Tests of the composer's rich-text editor on a real QTextEdit offscreen: the two-way
// binding without echo, bold, italic, underline and links, and paste cleaning.
#include "views/composer/NormalizingPasteTextView.h"
#include "views/composer/RichTextEditor.h"
#include "views/composer/RichTextEditorController.h"

#include "ComposerFixtures.h"
#include "support/richtext/RichTextAttributes.h"
#include "support/richtext/RtfWriter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using namespace pelmar;
using namespace pelmar::test;
using namespace Qt::StringLiterals;

namespace {

// Walks the fragments of the block holding the position and returns the format of the run that
// covers it. A position without a character of its own, such as a paragraph break or one past the
// end, falls through to an empty format. A check that something is not bold or not a link passes
// there too, so the positions used in the tests must hit real characters.
QTextCharFormat formatAt(const QTextDocument &document, int position)
{
    const QTextBlock block = document.findBlock(position);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().contains(position))
            return it.fragment().charFormat();
    }
    return {};
}

// A missing underline property and an explicit NoUnderline both read as not underlined. A test
// that must tell the two apart also asks for hasProperty(QTextFormat::TextUnderlineStyle).
bool isUnderlined(const QTextCharFormat &format)
{
    return format.underlineStyle() != QTextCharFormat::NoUnderline;
}

// A bound value outside the editor, counting how often the editor writes it.
struct Holder
{
    RichText value;
    // In the harness only the binding's setter raises this, so values a test assigns directly do
    // not count and an echo from the editor shows up as an extra write.
    int writes = 0;
};

// Puts one editor into a shown window and binds it to holder. Typing and commands travel from the
// view through the setter into holder. Changes from outside reach the view only when
// updateFromBinding is called, because the holder sends no signal.
class EditorHarness : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(500, 300);
        // Controller and editor are children of the window, which deletes them, so these raw
        // pointers last only as long as window does. The controller comes first because the editor
        // attaches its text view to it.
        controller = new RichTextEditorController(window.get());
        editor = new RichTextEditor(
            RichTextEditor::Binding{[this] { return holder.value; },
                                    [this](const RichText &text) {
                                        holder.value = text;
                                        ++holder.writes;
                                    }},
            controller, window.get());
        editor->resize(500, 300);
        window->show();
        // Focus and simulated keys depend on a window that is really up, so setup stops here if it
        // is not exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        view = window->findChild<QTextEdit *>(u"richTextEditor.textView"_s);
        ASSERT_NE(view, nullptr);
        view->setFocus();
    }

    // Sets the text from outside, the way the composer's body would change.
    void setBound(const RichText &text)
    {
        // Assigning the value directly bypasses the setter. holder.writes stays as it was, and a
        // later rise can only come from the editor.
        holder.value = text;
        editor->updateFromBinding();
    }

    void select(int start, int end)
    {
        // textCursor() returns a copy, so the selection takes effect only once it is handed back
        // through setTextCursor. The end is exclusive: select(4, 7) on "one two" covers "two".
        QTextCursor cursor = view->textCursor();
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        view->setTextCursor(cursor);
    }

    // Builds a value with two runs, the second in an empty format. The working document dies on
    // return, so this relies on fromDocument copying the content.
    RichText mixed(const QString &first, const QTextCharFormat &firstFormat, const QString &second)
    {
        QTextDocument document;
        QTextCursor cursor(&document);
        cursor.insertText(first, firstFormat);
        cursor.insertText(second, QTextCharFormat());
        return RichText::fromDocument(document);
    }

    // Declared before window and therefore destroyed after it. The editor's binding lambdas reach
    // into holder, so it has to outlive the editor.
    Holder holder;
    std::unique_ptr<QWidget> window;
    RichTextEditorController *controller = nullptr;
    RichTextEditor *editor = nullptr;
    QTextEdit *view = nullptr;
};

// --- Binding ---

TEST_F(EditorHarness, TypingWritesTheBindingAndIsNotEchoedBack)
{
    QTest::keyClicks(view, u"abc"_s);
    EXPECT_EQ(holder.value.plainText(), u"abc"_s);
    EXPECT_EQ(holder.writes, 3);
    QSignalSpy contentChanges(view->document(), &QTextDocument::contentsChanged);
    editor->updateFromBinding();
    EXPECT_EQ(contentChanges.count(), 0) << "an equal value does not rewrite the view";
    // Left moves the caret from 3 to 2 without a write, so X lands between b and c and the total
    // rises from 3 to 4. Had the update above rewritten the view, the caret could have moved and X
    // would land elsewhere.
    QTest::keyClick(view, Qt::Key_Left);
    QTest::keyClicks(view, u"X"_s);
    EXPECT_EQ(holder.value.plainText(), u"abXc"_s) << "the caret stayed where the user put it";
    EXPECT_EQ(holder.writes, 4);
}

TEST_F(EditorHarness, OutsideValueReplacesTheViewOnceWithoutEcho)
{
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    const RichText outside = mixed(u"Bold"_s, bold, u" plain\nsecond line"_s);
    QSignalSpy contentChanges(view->document(), &QTextDocument::contentsChanged);
    setBound(outside);
    EXPECT_EQ(RichTextAttributes::documentText(*view->document()), u"Bold plain\nsecond line"_s);
    EXPECT_EQ(formatAt(*view->document(), 1).fontWeight(), QFont::Bold);
    EXPECT_EQ(holder.writes, 0) << "the replacement is not written back";
    EXPECT_TRUE(RichText::sameContent(*view->document(), outside.document()));
    // One replacement may emit contentsChanged more than once, so the count so far serves as the
    // baseline instead of an expected 1.
    const int changes = int(contentChanges.count());
    editor->updateFromBinding();
    EXPECT_EQ(contentChanges.count(), changes) << "a second update finds them equal";
}

TEST_F(EditorHarness, AnEarlierValueSetAgainIsShownAgain)
{
    QTest::keyClicks(view, u"typed"_s);
    const RichText typed = holder.value;
    setBound(RichText::fromPlainText(u"other"_s));
    // The editor wrote this very value earlier, but the view now shows "other". An editor that
    // compared with its last written value, and not with what the view shows, would take this for
    // an echo and skip it.
    setBound(typed);
    EXPECT_EQ(view->toPlainText(), u"typed"_s);
    // All five writes come from the five typed letters; the two outside values add none.
    EXPECT_EQ(holder.writes, 5);
}

TEST_F(EditorHarness, ComposerModelBodyFollowsTheEditorBothWays)
{
    ComposerFixture fixture;
    ComposerModel model(ComposeMode::aiReply(receivedMessage(), u"Draft text"_s), fixture.context);
    // This editor lives on the stack although it has a parent. It is destroyed at the end of the
    // test, before the fixture's window could delete it and before the model its lambdas refer to.
    RichTextEditor bound(RichTextEditor::Binding{[&] { return model.richBody(); },
                                                 [&](const RichText &text) { model.setRichBody(text); }},
                         &model.editorController(), window.get());
    // Does the work of setBound here: the model's signal makes the editor fetch the value. It must
    // be connected before prefill() so that the prefilled text reaches the view.
    QObject::connect(&model, &ComposerModel::richBodyChanged, &bound, &RichTextEditor::updateFromBinding);
    EXPECT_EQ(model.editorController().textView(), bound.textView());
    model.prefill();
    QTextEdit *text = bound.textView();
    EXPECT_EQ(text->toPlainText(), u"Draft text"_s);
    text->setFocus();
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, u"!"_s);
    EXPECT_EQ(model.richBody().plainText(), u"Draft text!"_s);
    // "Draft text" has 10 characters, so the caret behind the typed "!" stands at 11.
    EXPECT_EQ(text->textCursor().position(), 11);
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
    // The first undo removes the "!". This second one would take away the draft as well if the
    // prefilled text had gone onto the undo stack.
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(model.richBody().plainText(), u"Draft text"_s) << "undo takes back typing, never the prefill";
}

// --- Underline ---

TEST_F(EditorHarness, UnderlineIsAllOrNothingOverTheSelection)
{
    QTextCharFormat underlined;
    underlined.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    setBound(mixed(u"one"_s, underlined, u" two"_s));
    // The selection is mixed: positions 0 to 2 are underlined, 3 to 6 are not. That is enough for
    // the first toggle to underline everything; the second finds it wholly underlined and clears
    // it.
    select(0, 7);
    controller->toggleUnderline();
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(formatAt(*view->document(), i).underlineStyle(), QTextCharFormat::SingleUnderline) << i;
    // Position 5 is the "w" of "two", which started out plain.
    EXPECT_TRUE(isUnderlined(formatAt(holder.value.document(), 5))) << "the change reached the binding";
    controller->toggleUnderline();
    for (int i = 0; i < 7; ++i) {
        const QTextCharFormat format = formatAt(*view->document(), i);
        EXPECT_TRUE(format.hasProperty(QTextFormat::TextUnderlineStyle)) << "set to none, not removed";
        EXPECT_FALSE(isUnderlined(format)) << i;
    }
    EXPECT_TRUE(view->hasFocus());
}

TEST_F(EditorHarness, DoubleOrWavyUnderlinesCountAsUnderlined)
{
    QTextCharFormat wavy;
    wavy.setUnderlineStyle(QTextCharFormat::WaveUnderline);
    QTextDocument document;
    QTextCursor cursor(&document);
    cursor.insertText(u"aa"_s, wavy);
    QTextCharFormat dashed;
    dashed.setUnderlineStyle(QTextCharFormat::DashUnderline);
    cursor.insertText(u"bb"_s, dashed);
    setBound(RichText::fromDocument(document));
    select(0, 4);
    // Positions 0 and 1 are wavy, 2 and 3 dashed. If only a single underline counted, this toggle
    // would put one on all four characters and both checks below would fail.
    controller->toggleUnderline();
    EXPECT_FALSE(isUnderlined(formatAt(*view->document(), 0)));
    EXPECT_FALSE(isUnderlined(formatAt(*view->document(), 3)));
}

TEST_F(EditorHarness, FormattingWithoutSelectionChangesOnlyTheTypingFormat)
{
    QTest::keyClicks(view, u"ab"_s);
    const int writes = holder.writes;
    const RichText before = holder.value;
    // With no selection the toggles act on the format the next typed character will take. Only the
    // "c" at position 2 ends up with it, while "ab" stays as it was.
    controller->toggleBold();
    controller->toggleItalic();
    controller->toggleUnderline();
    EXPECT_EQ(holder.writes, writes) << "neither the text nor the binding changes";
    EXPECT_EQ(holder.value, before);
    EXPECT_EQ(view->currentCharFormat().fontWeight(), QFont::Bold);
    EXPECT_TRUE(view->currentCharFormat().fontItalic());
    QTest::keyClicks(view, u"c"_s);
    const QTextCharFormat typed = formatAt(holder.value.document(), 2);
    EXPECT_EQ(typed.fontWeight(), QFont::Bold);
    EXPECT_TRUE(typed.fontItalic());
    EXPECT_TRUE(isUnderlined(typed));
    EXPECT_NE(formatAt(holder.value.document(), 0).fontWeight(), QFont::Bold);
    controller->toggleBold();
    EXPECT_NE(view->currentCharFormat().fontWeight(), QFont::Bold) << "a second toggle takes it off";
}

// --- Bold and italic ---

TEST_F(EditorHarness, BoldFlipsEachRunOnItsOwn)
{
    QTextCharFormat format;
    format.setFontWeight(QFont::Bold);
    format.setForeground(Qt::red);
    format.setFontPointSize(17);
    setBound(mixed(u"first"_s, format, u" second"_s));
    select(0, 12);
    // Unlike underline, bold is decided run by run: "first" (0 to 4) loses it while " second" (5
    // to 11) gains it in the same call.
    controller->applyFontTrait(RichTextEditorController::boldFontMask);
    const QTextCharFormat first = formatAt(*view->document(), 2);
    // Any weight below Medium passes as not bold, so the check does not depend on the exact weight
    // left behind.
    EXPECT_LT(first.fontWeight(), QFont::Medium);
    EXPECT_EQ(first.foreground().color(), QColor(Qt::red)) << "only the trait changes";
    EXPECT_EQ(first.fontPointSize(), 17);
    EXPECT_EQ(formatAt(*view->document(), 8).fontWeight(), QFont::Bold);
    EXPECT_EQ(formatAt(holder.value.document(), 8).fontWeight(), QFont::Bold);
}

TEST_F(EditorHarness, ItalicOnlyOverTheSelection)
{
    setBound(RichText::fromPlainText(u"one two"_s));
    select(4, 7);
    controller->toggleItalic();
    EXPECT_FALSE(formatAt(*view->document(), 1).fontItalic());
    EXPECT_TRUE(formatAt(*view->document(), 5).fontItalic());
    EXPECT_NE(formatAt(*view->document(), 5).fontWeight(), QFont::Bold);
    select(0, 7);
    // The selection now spans an upright and an italic run, and each flips by itself: "one " turns
    // italic and "two" turns upright again.
    controller->toggleItalic();
    EXPECT_TRUE(formatAt(*view->document(), 1).fontItalic());
    EXPECT_FALSE(formatAt(*view->document(), 5).fontItalic());
}

// --- Links and selected text ---

TEST_F(EditorHarness, InsertLinkReplacesTheSelectionAndPutsTheCaretAfter)
{
    setBound(RichText::fromPlainText(u"see here now"_s));
    select(4, 8);
    EXPECT_EQ(controller->selectedText(), u"here"_s);
    // The space is given raw here but expected as %20 in the anchor, so link targets are compared
    // in their encoded form.
    const QUrl url(u"https://example.com/a b"_s);
    controller->insertLink(url, u"the site"_s);
    EXPECT_EQ(view->toPlainText(), u"see the site now"_s);
    // The replaced word started at 4 and "the site" has 8 characters, which puts the caret at 4 +
    // 8 = 12.
    EXPECT_EQ(view->textCursor().position(), 12);
    EXPECT_FALSE(view->textCursor().hasSelection());
    const QTextCharFormat link = formatAt(*view->document(), 5);
    EXPECT_TRUE(link.isAnchor());
    EXPECT_EQ(link.anchorHref(), u"https://example.com/a%20b"_s);
    EXPECT_EQ(link.underlineStyle(), QTextCharFormat::SingleUnderline);
    EXPECT_EQ(link.foreground().color(), RichTextAttributes::linkColor());
    EXPECT_EQ(link.font().family(), RichTextAttributes::standardFont().family());
    EXPECT_FALSE(formatAt(*view->document(), 1).isAnchor());
    EXPECT_EQ(RichTextAttributes::linkAt(holder.value.document(), 5), u"https://example.com/a%20b"_s);
}

TEST_F(EditorHarness, InsertLinkWithoutDisplayTextShowsTheAddress)
{
    // A null display text makes the whole address the visible text, scheme included and with its
    // capital M as given.
    controller->insertLink(QUrl(u"mailto:Me@Example.com"_s), QString());
    EXPECT_EQ(view->toPlainText(), u"mailto:Me@Example.com"_s);
    EXPECT_EQ(controller->selectedText(), QString()) << "a caret is no selection";
}

TEST_F(EditorHarness, TextTypedAfterAnInsertedLinkIsNotPartOfIt)
{
    QTest::keyClicks(view, u"ab "_s);
    controller->insertLink(QUrl(u"https://x.example"_s), u"link"_s);
    // A text cursor normally goes on with the format of the character before it, here the last
    // letter of the link. insertLink therefore has to leave a plain typing format behind. The link
    // covers 3 to 6 and "zz" takes 7 and 8.
    QTest::keyClicks(view, u"zz"_s);
    EXPECT_EQ(view->toPlainText(), u"ab linkzz"_s);
    EXPECT_TRUE(formatAt(*view->document(), 4).isAnchor());
    EXPECT_FALSE(formatAt(*view->document(), 8).isAnchor());
}

TEST_F(EditorHarness, TypedAddressBecomesALinkWhenTheWordEnds)
{
    QTest::keyClicks(view, u"see https://example.com/x"_s);
    EXPECT_FALSE(formatAt(*view->document(), 6).isAnchor()) << "not while it is being typed";
    QTest::keyClicks(view, u" and www.example.org."_s);
    QTest::keyClick(view, Qt::Key_Return);
    QTest::keyClicks(view, u"mail me@example.net"_s);
    // A reference into holder.value, good only until the next write assigns a new value. The check
    // after the last typing therefore fetches the document again.
    const QTextDocument &body = holder.value.document();
    EXPECT_EQ(RichTextAttributes::linkAt(body, 6), u"https://example.com/x"_s);
    EXPECT_EQ(formatAt(body, 6).foreground().color(), RichTextAttributes::linkColor());
    EXPECT_TRUE(isUnderlined(formatAt(body, 6)));
    EXPECT_TRUE(RichTextAttributes::linkAt(body, 25).isEmpty()) << "the space after it is plain";
    EXPECT_FALSE(RichTextAttributes::linkAt(body, 32).isEmpty()) << "www. address before the paragraph break";
    EXPECT_TRUE(RichTextAttributes::linkAt(body, 45).isEmpty()) << "the full stop is not part of the link";
    EXPECT_TRUE(RichTextAttributes::linkAt(body, 52).isEmpty()) << "the last word is still being typed";
    QTest::keyClicks(view, u" x"_s);
    EXPECT_EQ(RichTextAttributes::linkAt(holder.value.document(), 52), u"mailto:me@example.net"_s);
    EXPECT_FALSE(view->currentCharFormat().isAnchor()) << "typing goes on as plain text";
}

TEST_F(EditorHarness, TypedAddressKeepsALinkSetByTheUser)
{
    controller->insertLink(QUrl(u"https://chosen.example"_s), u"www.example.com"_s);
    // The space ends a word that looks like an address. Linking it to its own text would overwrite
    // the chosen target, so a run that is already an anchor has to be left alone.
    QTest::keyClicks(view, u" "_s);
    EXPECT_EQ(RichTextAttributes::linkAt(*view->document(), 2), u"https://chosen.example"_s);
}

TEST(RichTextEditorController, WithoutTextViewEveryCommandDoesNothing)
{
    // A controller starts without a view and gets one when an editor is built with it, so its
    // commands have to cope with a null view.
    RichTextEditorController controller;
    controller.toggleBold();
    controller.toggleUnderline();
    controller.insertLink(QUrl(u"https://example.com"_s), u"x"_s);
    EXPECT_EQ(controller.selectedText(), QString());
    {
        // Declared before the editor so that the binding's value outlives it. The controller
        // outlives both, which is the case under test.
        Holder holder;
        RichTextEditor editor({[&] { return holder.value; }, [&](const RichText &t) { holder.value = t; }},
                              &controller);
        EXPECT_NE(controller.textView(), nullptr);
    }
    EXPECT_EQ(controller.textView(), nullptr) << "the closed editor's view is not kept";
    // With a view pointer kept from the closed editor, this call would reach a destroyed widget.
    controller.toggleItalic();
}

// --- Paste ---

void paste(QTextEdit *view, QMimeData *data)
{
    // The clipboard takes ownership of the data, so callers allocate it on the heap and must not
    // delete it. Ctrl+V then sends the paste through the view's own key handling.
    QApplication::clipboard()->setMimeData(data);
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
}

// Every character in the editor's typing font and text colour, no bold, italic or size of
// the source; links only on [linkStart, linkEnd).
void expectCleaned(const QTextDocument &document, const QFont &font, int linkStart, int linkEnd, const QString &href)
{
    const QString text = RichTextAttributes::documentText(document);
    for (int i = 0; i < text.size(); ++i) {
        // A paragraph break belongs to no fragment, so formatAt would return an empty format that
        // says nothing about the cleaning.
        if (text.at(i) == u'\n')
            continue;
        const QTextCharFormat format = formatAt(document, i);
        EXPECT_LT(format.fontWeight(), QFont::Medium) << i;
        EXPECT_FALSE(format.fontItalic()) << i;
        EXPECT_EQ(format.font().pointSizeF(), font.pointSizeF()) << i;
        const bool inLink = i >= linkStart && i < linkEnd;
        EXPECT_EQ(format.isAnchor(), inLink) << i;
        if (inLink) {
            EXPECT_EQ(format.anchorHref(), href);
            EXPECT_EQ(format.foreground().color(), RichTextAttributes::linkColor()) << i;
            EXPECT_TRUE(isUnderlined(format)) << i;
        } else {
            EXPECT_EQ(format.foreground().color(), RichTextAttributes::textColor()) << i;
            EXPECT_FALSE(isUnderlined(format)) << i;
        }
    }
}

TEST_F(EditorHarness, PastedRtfComesFirstAndKeepsOnlyItsLink)
{
    QTextDocument source;
    QTextCursor cursor(&source);
    QTextCharFormat loud;
    loud.setFontWeight(QFont::Bold);
    loud.setFontItalic(true);
    loud.setForeground(Qt::red);
    loud.setFontPointSize(30);
    cursor.insertText(u"Big "_s, loud);
    // The link run starts from the loud format, so its bold, colour and size have to be stripped
    // while its target survives.
    QTextCharFormat link = loud;
    link.setAnchor(true);
    link.setAnchorHref(u"https://rtf.example/x"_s);
    cursor.insertText(u"link"_s, link);
    auto *data = new QMimeData;
    // The three flavours carry different texts, so the resulting text tells which one was used.
    data->setData(u"text/rtf"_s, RtfWriter::write(source));
    data->setHtml(u"<b>from html</b>"_s);
    data->setText(u"from text"_s);
    paste(view, data);

    EXPECT_EQ(view->toPlainText(), u"Big link"_s);
    // "Big " fills positions 0 to 3, which puts the four letters of the link on [4, 8).
    expectCleaned(*view->document(), view->currentCharFormat().font(), 4, 8, u"https://rtf.example/x"_s);
    EXPECT_EQ(holder.value.plainText(), u"Big link"_s) << "the paste reached the binding";
    EXPECT_EQ(view->textCursor().position(), 8);
}

TEST_F(EditorHarness, PastedHtmlLosesImagesAndStylesButKeepsLinks)
{
    auto *data = new QMimeData;
    data->setHtml(u"<p style=\"font-size:40px;color:green\"><b>Hello</b> <i>you</i>"
                  u"<img src=\"file:///etc/hostname\" width=10 height=10>"
                  u"<a href=\"https://html.example/\">go</a></p>"_s);
    data->setText(u"from text"_s);
    paste(view, data);
    EXPECT_EQ(view->toPlainText(), u"Hello yougo"_s) << "no object character for the image";
    // "Hello you" has 9 characters, so "go" sits at 9 and 10. An image left in the document would
    // take up one position and push the link to 10.
    expectCleaned(*view->document(), view->currentCharFormat().font(), 9, 11, u"https://html.example/"_s);
}

TEST_F(EditorHarness, PastedPlainTextGetsItsAddressesLinked)
{
    auto *data = new QMimeData;
    data->setText(u"read https://plain.example/page now"_s);
    paste(view, data);
    EXPECT_EQ(view->toPlainText(), u"read https://plain.example/page now"_s);
    // "read " has 5 characters and the address 26, which gives [5, 31).
    expectCleaned(*view->document(), view->currentCharFormat().font(), 5, 31, u"https://plain.example/page"_s);
}

TEST_F(EditorHarness, PasteReplacesTheSelection)
{
    setBound(RichText::fromPlainText(u"keep XXX end"_s));
    select(5, 8);
    auto *data = new QMimeData;
    data->setText(u"new"_s);
    paste(view, data);
    EXPECT_EQ(view->toPlainText(), u"keep new end"_s);
    EXPECT_EQ(view->textCursor().position(), 8);
    EXPECT_EQ(holder.value.plainText(), u"keep new end"_s);
}

TEST_F(EditorHarness, PasteResetsTheTypingFormatToFontAndColour)
{
    QTextCharFormat typing;
    typing.setAnchor(true);
    typing.setAnchorHref(u"https://old.example"_s);
    typing.setForeground(Qt::blue);
    typing.setFontPointSize(21);
    // The document is empty, so this typing format is the only one the paste can start from; there
    // is no neighbouring text to take a format from.
    view->setCurrentCharFormat(typing);
    auto *data = new QMimeData;
    data->setText(u"new"_s);
    paste(view, data);
    const QTextCharFormat after = view->currentCharFormat();
    EXPECT_FALSE(after.isAnchor()) << "a link in the typing format is gone";
    // The property has to be absent, not set to none as toggling an underline off leaves it.
    EXPECT_FALSE(after.hasProperty(QTextFormat::TextUnderlineStyle));
    EXPECT_EQ(after.foreground().color(), RichTextAttributes::textColor());
    EXPECT_EQ(after.fontPointSize(), 21) << "the paste used, and keeps, the typing font";
    EXPECT_EQ(formatAt(*view->document(), 1).fontPointSize(), 21);
    EXPECT_FALSE(formatAt(*view->document(), 1).isAnchor());
}

TEST_F(EditorHarness, TypingFormatAfterPasteKeepsAnUnderlineSetBefore)
{
    controller->toggleUnderline();
    auto *data = new QMimeData;
    data->setText(u"x"_s);
    paste(view, data);
    // The typing format has to be put back after the insertion. Taken over from the pasted "x", it
    // would have lost the underline.
    EXPECT_TRUE(isUnderlined(view->currentCharFormat()));
    EXPECT_FALSE(isUnderlined(formatAt(*view->document(), 0))) << "the pasted text itself is not underlined";
}

TEST_F(EditorHarness, NothingReadableFallsBackAndReadOnlyPastesNothing)
{
    auto *image = new QMimeData;
    // Only an image type is offered, so there is no text to take: the view stays empty and the
    // binding gets no write.
    image->setData(u"image/png"_s, QByteArray("\x89PNG", 4));
    paste(view, image);
    EXPECT_EQ(view->toPlainText(), QString());
    EXPECT_EQ(holder.writes, 0);

    view->setReadOnly(true);
    auto *text = new QMimeData;
    text->setText(u"nope"_s);
    paste(view, text);
    // Calls paste() directly as well, because Ctrl+V may be dropped in a read-only view before it
    // gets that far. The cast relies on the editor building its view as a
    // NormalizingPasteTextView.
    static_cast<NormalizingPasteTextView *>(view)->paste();
    EXPECT_EQ(view->toPlainText(), QString());
}

TEST(NormalizingPaste, EmptyRtfFallsThroughToHtmlThenText)
{
    QMimeData data;
    // This RTF has a header but no text. The type being present is not enough: a flavour without
    // content gives way to the next one.
    data.setData(u"text/rtf"_s, QByteArray("{\\rtf1}"));
    data.setHtml(u"<p>html</p>"_s);
    data.setText(u"text"_s);
    auto value = NormalizingPasteTextView::attributedPasteboardValue(data);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->toPlainText(), u"html"_s);

    QMimeData textOnly;
    // Blank bytes under the other RTF type, with no HTML on offer, so the choice goes on to the
    // plain text.
    textOnly.setData(u"application/rtf"_s, QByteArray("   "));
    textOnly.setText(u"text"_s);
    value = NormalizingPasteTextView::attributedPasteboardValue(textOnly);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->toPlainText(), u"text"_s);

    // With no flavour at all the result itself is empty, which a caller can tell apart from an
    // empty document.
    EXPECT_FALSE(NormalizingPasteTextView::attributedPasteboardValue(QMimeData()));
}

} // namespace

namespace {

// On desktops whose key bindings give Ctrl+K to "delete to end of line", the text view
// would claim the window's Insert Link shortcut; reserved sequences are left to the window.
TEST(NormalizingPasteTextViewShortcuts, ReservedSequencesAreNotClaimed)
{
    NormalizingPasteTextView view;
    view.setReservedShortcuts({QKeySequence(Qt::CTRL | Qt::Key_K)});
    // Qt sends ShortcutOverride to the focused widget before it looks for a matching shortcut, and
    // accepting it claims the key as ordinary input. A new event starts out accepted, so a false
    // result shows that it was turned down on delivery.
    QKeyEvent reserved(QEvent::ShortcutOverride, Qt::Key_K, Qt::ControlModifier);
    QApplication::sendEvent(&view, &reserved);
    EXPECT_FALSE(reserved.isAccepted());
    QKeyEvent copy(QEvent::ShortcutOverride, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(&view, &copy);
    EXPECT_TRUE(copy.isAccepted()) << "the view's own editing keys stay its own";
}

} // namespace
