// The editor widget and its binding: edits are copied out to the bound value, and a bound
// value is copied in only when it differs, so neither side echoes the other.
#include "views/composer/RichTextEditor.h"

#include "support/richtext/RichTextAttributes.h"
#include "views/composer/NormalizingPasteTextView.h"
#include "views/composer/RichTextEditorController.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include <utility>

namespace pelmar {

RichTextEditor::RichTextEditor(Binding binding, RichTextEditorController *controller, QWidget *parent)
    : QWidget(parent), m_binding(std::move(binding)), m_controller(controller)
{
    setObjectName(QStringLiteral("richTextEditor"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_textView = new NormalizingPasteTextView(this);
    m_textView->setObjectName(QStringLiteral("richTextEditor.textView"));
    m_textView->setAcceptRichText(true);
    m_textView->setUndoRedoEnabled(true);
    m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textView->setLineWrapMode(QTextEdit::WidgetWidth);
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->viewport()->setAutoFillBackground(false);
    m_textView->setAutoFillBackground(false);
    m_textView->setFont(RichTextAttributes::standardFont());
    m_textView->document()->setDefaultFont(RichTextAttributes::standardFont());
    m_textView->document()->setDocumentMargin(12);
    QPalette palette = m_textView->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, RichTextAttributes::textColor());
    m_textView->setPalette(palette);
    layout->addWidget(m_textView);

    if (m_binding.get) {
        m_lastWritten = m_binding.get();
        replaceContent(m_lastWritten.document());
    }
    if (m_controller)
        m_controller->attach(m_textView);
    connect(m_textView, &QTextEdit::textChanged, this, &RichTextEditor::textDidChange);
}

void RichTextEditor::textDidChange()
{
    if (m_isUpdating || !m_binding.set)
        return;
    m_lastWritten = RichText::fromDocument(*m_textView->document());
    m_binding.set(m_lastWritten);
}

void RichTextEditor::updateFromBinding()
{
    if (m_controller)
        m_controller->attach(m_textView);
    if (m_isUpdating || !m_binding.get)
        return;
    const RichText bound = m_binding.get();
    // The common case, the binding handing back what the view just wrote, costs nothing.
    if (bound.sharesDocumentWith(m_lastWritten) || RichText::sameContent(*m_textView->document(), bound.document()))
        return;
    m_isUpdating = true;
    replaceContent(bound.document());
    m_isUpdating = false;
    m_lastWritten = bound;
}

// The same copy QTextDocument::clone makes, into the view's own document so its layout
// and connections stay. A body set from outside is not an edit: Undo never brings back
// what it replaced, and the steps before it no longer apply.
void RichTextEditor::replaceContent(const QTextDocument &source)
{
    QTextDocument *document = m_textView->document();
    document->setUndoRedoEnabled(false);
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setBlockFormat(source.begin().blockFormat());
    cursor.setBlockCharFormat(source.begin().charFormat());
    if (!source.isEmpty())
        cursor.insertFragment(QTextDocumentFragment(&source));
    cursor.endEditBlock();
    document->setUndoRedoEnabled(true);
}

} // namespace pelmar
