// Paste and drop of the composer's editor: the clipboard's richest readable kind is read,
// then brought into the typing font and text colour with only its links kept.
#include "views/composer/NormalizingPasteTextView.h"

#include "support/html/LinkDetector.h"
#include "support/html/RichMessageRenderer.h"
#include "support/richtext/RichTextAttributes.h"
#include "support/richtext/RtfReader.h"

#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

namespace pelmar {

namespace {

using namespace Qt::StringLiterals;

// Pasted HTML may name style sheets and images by address, including local files that
// QTextDocument would otherwise read; a paste loads nothing.
class PastedDocument final : public QTextDocument
{
protected:
    QVariant loadResource(int, const QUrl &) override { return QVariant(); }
};

// Images (and any other embedded object) are not taken into the body; the editor does
// not import graphics.
void removeObjects(QTextDocument &document)
{
    const QString text = document.toRawText();
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        if (text.at(i) != QChar::ObjectReplacementCharacter)
            continue;
        QTextCursor cursor(&document);
        cursor.setPosition(int(i));
        cursor.setPosition(int(i) + 1, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
}

QByteArray rtfData(const QMimeData &source)
{
    for (const QString &type : {u"text/rtf"_s, u"application/rtf"_s}) {
        if (source.hasFormat(type)) {
            const QByteArray data = source.data(type);
            if (!data.trimmed().isEmpty())
                return data;
        }
    }
    return {};
}

} // namespace

NormalizingPasteTextView::NormalizingPasteTextView(QWidget *parent) : QTextEdit(parent) {}

void NormalizingPasteTextView::setReservedShortcuts(QList<QKeySequence> sequences)
{
    m_reservedShortcuts = std::move(sequences);
}

bool NormalizingPasteTextView::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const QKeySequence pressed(key->keyCombination());
        if (m_reservedShortcuts.contains(pressed)) {
            event->ignore();
            return true;
        }
    }
    return QTextEdit::event(event);
}

std::unique_ptr<QTextDocument> NormalizingPasteTextView::attributedPasteboardValue(const QMimeData &source)
{
    std::unique_ptr<QTextDocument> value;
    if (const QByteArray rtf = rtfData(source); !rtf.isEmpty()) {
        value = RtfReader::read(rtf);
        // Data that yields no characters is treated as unreadable and the next kind tried.
        if (value && value->isEmpty())
            value.reset();
    }
    if (!value && source.hasHtml()) {
        auto html = std::make_unique<PastedDocument>();
        html->setHtml(source.html());
        value = std::move(html);
    }
    if (!value && source.hasText()) {
        value = std::make_unique<QTextDocument>();
        QTextCursor(value.get()).insertText(source.text());
    }
    if (value)
        removeObjects(*value);
    return value;
}

bool NormalizingPasteTextView::canInsertFromMimeData(const QMimeData *source) const
{
    return source && (!rtfData(*source).isEmpty() || QTextEdit::canInsertFromMimeData(source));
}

void NormalizingPasteTextView::keyPressEvent(QKeyEvent *event)
{
    const int before = textCursor().position();
    QTextEdit::keyPressEvent(event);
    const QString typed = event->text();
    if (isReadOnly() || typed.isEmpty() || !typed.at(0).isSpace())
        return;
    // The delimiter just typed (or the paragraph break) ends the word before it.
    const QTextCursor cursor = textCursor();
    if (cursor.position() == before + 1)
        linkAddressEndingAt(before);
}

// Links the address that forms the word ending at `delimiterPosition`, as the detector
// finds it (without trailing punctuation); text further back is left as the user has it.
void NormalizingPasteTextView::linkAddressEndingAt(int delimiterPosition)
{
    const QTextBlock block = document()->findBlock(delimiterPosition);
    if (!block.isValid())
        return;
    const QString text = block.text();
    const int end = delimiterPosition - block.position();
    if (end <= 0 || end > text.size())
        return;
    int wordStart = end;
    while (wordStart > 0 && !text.at(wordStart - 1).isSpace())
        --wordStart;
    for (const DetectedLink &link : LinkDetector::links(QStringView(text).sliced(wordStart, end - wordStart))) {
        const int start = block.position() + wordStart + int(link.start);
        if (!RichTextAttributes::linkAt(*document(), start).isEmpty())
            continue;
        QTextCursor edit(document());
        // One undo step with the keystroke that completed the address.
        edit.joinPreviousEditBlock();
        edit.setPosition(start);
        edit.setPosition(start + int(link.length), QTextCursor::KeepAnchor);
        edit.mergeCharFormat(RichTextAttributes::linkStyling(link.url));
        edit.endEditBlock();
    }
}

// Text dragged from one place of the body to another is the user's own and keeps its
// formatting; only text from elsewhere is cleaned.
void NormalizingPasteTextView::dropEvent(QDropEvent *event)
{
    m_isMovingWithin = event->source() == this || event->source() == viewport();
    QTextEdit::dropEvent(event);
    m_isMovingWithin = false;
}

void NormalizingPasteTextView::insertFromMimeData(const QMimeData *source)
{
    if (!source)
        return;
    if (m_isMovingWithin) {
        QTextEdit::insertFromMimeData(source);
        return;
    }
    std::unique_ptr<QTextDocument> pasted = attributedPasteboardValue(*source);
    if (!pasted) {
        QTextEdit::insertFromMimeData(source);
        return;
    }
    if (isReadOnly())
        return;
    const QTextCharFormat previousTyping = currentCharFormat();
    const QFont font = previousTyping.hasProperty(QTextFormat::FontFamilies)
                           || previousTyping.hasProperty(QTextFormat::FontPointSize)
                           || previousTyping.hasProperty(QTextFormat::FontWeight)
                           || previousTyping.hasProperty(QTextFormat::FontItalic)
                       ? previousTyping.font()
                       : RichTextAttributes::standardFont();
    const std::unique_ptr<QTextDocument> normalized = RichMessageRenderer::normalizedPastedText(*pasted, font);

    QTextCursor cursor = textCursor();
    cursor.insertFragment(QTextDocumentFragment(normalized.get()));
    setTextCursor(cursor);

    QTextCharFormat typing;
    typing.setFont(font);
    // Underline is not part of the pasted font: only one set before the paste carries on.
    typing.clearProperty(QTextFormat::TextUnderlineStyle);
    typing.clearProperty(QTextFormat::FontUnderline);
    typing.setForeground(RichTextAttributes::textColor());
    if (previousTyping.hasProperty(QTextFormat::TextUnderlineStyle))
        typing.setUnderlineStyle(previousTyping.underlineStyle());
    else if (previousTyping.hasProperty(QTextFormat::FontUnderline))
        typing.setFontUnderline(previousTyping.fontUnderline());
    setCurrentCharFormat(typing);
}

} // namespace pelmar
