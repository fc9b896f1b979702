// Elision of the label's text to its width, redone when the width or the font changes.
#include "views/shell/ElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>

namespace pelmar {

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void ElidedLabel::setFullText(const QString &text)
{
    // One line: breaks in a header's text would only push the rest out of sight.
    QString line = text;
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (line == m_fullText)
        return;
    m_fullText = line;
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::showEvent(QShowEvent *event)
{
    QLabel::showEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        elide();
}

void ElidedLabel::elide()
{
    // Not laid out yet: the first resize elides it.
    const int available = contentsRect().width();
    const QString shown = isVisible() && available > 0
                              ? fontMetrics().elidedText(m_fullText, Qt::ElideRight, available)
                              : m_fullText;
    if (shown != text())
        setText(shown);
}

} // namespace pelmar
