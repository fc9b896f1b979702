// One-click links, the pointing hand and text replacement for the plain-text body view.
#include "views/reader/LinkedMessageTextView.h"

#include "views/reader/LinkedMessageText.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextFrame>

#include <array>

namespace pelmar {

LinkedMessageTextView::LinkedMessageTextView(QWidget *parent) : QTextEdit(parent)
{
    setObjectName(QStringLiteral("linkedMessageTextView"));
    setAccessibleName(QStringLiteral("Email message body"));
    setReadOnly(true);
    // Links are ours alone: the text control would otherwise act on them too.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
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
    QTextDocument *old = document();
    QTextDocument *shown = built.release();
    shown->setParent(this);
    setDocument(shown);
    if (old && old->parent() == this)
        old->deleteLater();
    ++m_replacements;
}

std::optional<QUrl> LinkedMessageTextView::linkAt(const QPoint &viewportPoint) const
{
    if (document()->isEmpty())
        return std::nullopt;
    const QPointF origin(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QPointF point = QPointF(viewportPoint) + origin;
    static constexpr std::array<QPointF, 9> probes{{{0, 0}, {-1, 0}, {1, 0}, {0, -2}, {0, 2},
                                                    {-1, -2}, {1, -2}, {-1, 2}, {1, 2}}};
    for (const QPointF &probe : probes) {
        const QString href = document()->documentLayout()->anchorAt(point + probe);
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
