// One-click links, the pointing hand and text replacement for the plain-text body view.
#include "views/reader/LinkedMessageTextView.h"

#include "support/richtext/RichTextAttributes.h"
#include "views/reader/LinkedMessageText.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextFrame>

#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace pelmar {

LinkedMessageTextView::LinkedMessageTextView(QWidget *parent) : QTextEdit(parent)
{
    setObjectName(QStringLiteral("linkedMessageTextView"));
    setAccessibleName(QStringLiteral("Email message body"));
    setReadOnly(true);
    // Links are ours alone: the text control would otherwise act on them too. Selectable
    // text needs no caret.
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);
    rebuild();
}

void LinkedMessageTextView::setText(const QString &text)
{
    m_text = text;
    rebuild();
}

void LinkedMessageTextView::setTextScale(double textScale)
{
    m_textScale = textScale;
    rebuild();
}

void LinkedMessageTextView::rebuild()
{
    std::unique_ptr<QTextDocument> built = LinkedMessageText::build(m_text, m_textScale);
    if (LinkedMessageText::sameContent(*built, *document()))
        return;
    // No inset at the sides, 4 at the top and bottom.
    built->setDocumentMargin(0);
    QTextFrameFormat frame = built->rootFrame()->frameFormat();
    frame.setTopMargin(4);
    frame.setBottomMargin(4);
    built->rootFrame()->setFrameFormat(frame);
    // Owned by the view: setDocument deletes the previous one, which it owned too.
    QTextDocument *shown = built.release();
    shown->setParent(this);
    setDocument(shown);
    ++m_replacements;
}

std::optional<QUrl> LinkedMessageTextView::linkAt(const QPoint &viewportPoint) const
{
    const QTextDocument *text = document();
    if (text->isEmpty())
        return std::nullopt;
    QAbstractTextDocumentLayout *layout = text->documentLayout();
    const QPointF point =
        QPointF(viewportPoint) + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    // The caret position nearest the point has a character on either side; a link is hit
    // when the point lies on one of them, grown by 1 pixel sideways and 2 up and down.
    const int nearest = layout->hitTest(point, Qt::FuzzyHit);
    if (nearest < 0)
        return std::nullopt;
    for (const int position : {nearest, nearest - 1}) {
        if (position < 0)
            continue;
        const QTextBlock block = text->findBlock(position);
        const int inBlock = position - block.position();
        if (!block.isValid() || !block.layout() || inBlock >= block.length() - 1)
            continue; // the paragraph separator is no character on screen
        const QTextLine line = block.layout()->lineForTextPosition(inBlock);
        if (!line.isValid())
            continue;
        const QPointF origin = layout->blockBoundingRect(block).topLeft();
        const qreal left = line.cursorToX(inBlock);
        const qreal right = line.cursorToX(inBlock + 1);
        const QRectF glyph(QPointF(std::min(left, right), line.y()) + origin,
                           QSizeF(std::abs(right - left), line.height()));
        if (!glyph.adjusted(-1, -2, 1, 2).contains(point))
            continue;
        const QString href = RichTextAttributes::linkAt(*text, position);
        if (!href.isEmpty())
            return LinkedMessageText::openableLink(href);
    }
    return std::nullopt;
}

void LinkedMessageTextView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        if (const auto url = linkAt(event->position().toPoint())) {
            // Handled here: no selection starts and no drag begins from a link.
            MessageLinkPolicy::open(m_opener, *url);
            event->accept();
            return;
        }
    }
    QTextEdit::mousePressEvent(event);
}

void LinkedMessageTextView::mouseMoveEvent(QMouseEvent *event)
{
    const bool overLink = event->buttons() == Qt::NoButton && linkAt(event->position().toPoint()).has_value();
    viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
    QTextEdit::mouseMoveEvent(event);
}

} // namespace pelmar
