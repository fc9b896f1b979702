// Bold, italic, underline and links on the editor's QTextEdit. Selections change the
// document (and so reach the binding); without one only the typing format changes.
#include "views/composer/RichTextEditorController.h"

#include "support/richtext/RichTextAttributes.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <vector>

namespace pelmar {

namespace {

// Toggles font traits and underline and inserts links on whichever text view was last attached,
// with the selection choosing the path: a selection is edited in the document, a bare caret gets a
// changed typing format. Trait toggles take a snapshot from runsIn, test each run with hasTraits
// and merge what traitChange builds, while underline makes one decision for the whole selection.
// The commands do nothing once the view is gone, and otherwise finish by giving it the focus.
struct FormatRun
{
    int start;
    int end;
    QTextCharFormat format;
};

// The character runs of [start, end), each clipped to the range.
std::vector<FormatRun> runsIn(const QTextDocument &document, int start, int end)
{
    std::vector<FormatRun> runs;
    for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // For the range [3, 8), a fragment covering 5 to 15 is clipped to [5, 8), while one
            // covering 0 to 3 gives from = 3 and to = 3 and is dropped.
            const int from = std::max(start, fragment.position());
            const int to = std::min(end, fragment.position() + fragment.length());
            if (from < to)
                runs.push_back({from, to, fragment.charFormat()});
        }
    }
    return runs;
}

// DemiBold therefore counts as bold and Medium does not, so toggling a DemiBold run sets it to
// Normal.
bool isBold(const QTextCharFormat &format) { return format.fontWeight() > QFont::Medium; }

// Double, wavy and other styles count; an explicit "none" does not.
bool isUnderlined(const QTextCharFormat &format)
{
    // The style property decides whenever it is present; the older boolean flag is read only
    // without it, and reads as false when it is missing too.
    if (format.hasProperty(QTextFormat::TextUnderlineStyle))
        return format.underlineStyle() != QTextCharFormat::NoUnderline;
    return format.boolProperty(QTextFormat::FontUnderline);
}

// Every trait in the mask must be present: with both bits set, a bold upright run fails and the
// toggle then adds italic instead of removing bold.
bool hasTraits(const QTextCharFormat &format, int mask)
{
    if ((mask & RichTextEditorController::boldFontMask) && !isBold(format))
        return false;
    if ((mask & RichTextEditorController::italicFontMask) && !format.fontItalic())
        return false;
    return true;
}

// Only the trait properties, to be merged over a run: size, colour and links stay.
QTextCharFormat traitChange(int mask, bool add)
{
    QTextCharFormat change;
    if (mask & RichTextEditorController::boldFontMask)
        change.setFontWeight(add ? QFont::Bold : QFont::Normal);
    // Turning a trait off stores an explicit false, because a property left out of the change
    // would keep its old value in the merge.
    if (mask & RichTextEditorController::italicFontMask)
        change.setFontItalic(add);
    return change;
}

} // namespace

RichTextEditorController::RichTextEditorController(QObject *parent) : QObject(parent) {}

void RichTextEditorController::attach(QTextEdit *textView) { m_textView = textView; }

QTextEdit *RichTextEditorController::textView() const { return m_textView.data(); }

void RichTextEditorController::toggleBold() { applyFontTrait(boldFontMask); }

void RichTextEditorController::toggleItalic() { applyFontTrait(italicFontMask); }

void RichTextEditorController::applyFontTrait(int mask)
{
    QTextEdit *view = m_textView.data();
    if (!view || mask == 0)
        return;
    QTextCursor cursor = view->textCursor();
    if (cursor.hasSelection()) {
        // The runs are copied before the first edit, since merging formats can split or join the
        // fragments being walked. Their positions stay valid because no characters are added or
        // removed.
        const std::vector<FormatRun> runs = runsIn(*view->document(), cursor.selectionStart(), cursor.selectionEnd());
        QTextCursor edit(view->document());
        // One edit block makes the toggle a single undo step however many runs it touches.
        edit.beginEditBlock();
        for (const FormatRun &run : runs) {
            const bool add = !hasTraits(run.format, mask);
            // The first call moves the anchor along with the position; the second keeps the anchor
            // there, so exactly this run is selected.
            edit.setPosition(run.start);
            edit.setPosition(run.end, QTextCursor::KeepAnchor);
            edit.mergeCharFormat(traitChange(mask, add));
        }
        edit.endEditBlock();
    } else {
        QTextCharFormat typing = view->currentCharFormat();
        typing.merge(traitChange(mask, !hasTraits(typing, mask)));
        view->setCurrentCharFormat(typing);
    }
    focusTextView();
}

void RichTextEditorController::toggleUnderline()
{
    QTextEdit *view = m_textView.data();
    if (!view)
        return;
    QTextCursor cursor = view->textCursor();
    if (cursor.hasSelection()) {
        // One plain run is enough to underline the whole selection; it is cleared only when no run
        // lacks an underline.
        bool allUnderlined = true;
        for (const FormatRun &run : runsIn(*view->document(), cursor.selectionStart(), cursor.selectionEnd())) {
            if (!isUnderlined(run.format)) {
                allUnderlined = false;
                break;
            }
        }
        QTextCharFormat change;
        change.setUnderlineStyle(allUnderlined ? QTextCharFormat::NoUnderline : QTextCharFormat::SingleUnderline);
        cursor.mergeCharFormat(change);
    } else {
        QTextCharFormat typing = view->currentCharFormat();
        typing.setUnderlineStyle(isUnderlined(typing) ? QTextCharFormat::NoUnderline
                                                      : QTextCharFormat::SingleUnderline);
        view->setCurrentCharFormat(typing);
    }
    focusTextView();
}

QString RichTextEditorController::selectedText() const
{
    const QTextEdit *view = m_textView.data();
    if (!view)
        return QString();
    QString text = view->textCursor().selectedText();
    for (QChar &c : text) {
        // Qt returns paragraph and line breaks in a selection as U+2029 and U+2028. Each is
        // swapped for one newline, so the length stays the same.
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u'\n';
    }
    return text;
}

void RichTextEditorController::insertLink(const QUrl &url, const QString &displayText)
{
    QTextEdit *view = m_textView.data();
    if (!view || !view->document())
        return;
    const QString linkText = displayText.isEmpty() ? url.toString(QUrl::FullyEncoded) : displayText;
    QTextCharFormat format;
    format.setFont(RichTextAttributes::standardFont());
    // Merged after the standard font so that the link's own properties win where the two overlap.
    format.merge(RichTextAttributes::linkStyling(url));
    // What is typed next continues the text around the link, not the link itself.
    QTextCharFormat typing = view->currentCharFormat();
    typing.clearProperty(QTextFormat::IsAnchor);
    typing.clearProperty(QTextFormat::AnchorHref);
    typing.clearProperty(QTextFormat::AnchorName);
    QTextCursor cursor = view->textCursor();
    cursor.insertText(linkText, format);
    // The cursor is a copy, so the view's caret moves past the link only here. The typing format
    // has to be set afterwards, because it belongs to the view's current cursor.
    view->setTextCursor(cursor);
    view->setCurrentCharFormat(typing);
    focusTextView();
}

void RichTextEditorController::focusTextView()
{
    if (QTextEdit *view = m_textView.data(); view && view->window())
        view->setFocus(Qt::OtherFocusReason);
}

} // namespace pelmar
