// Line-limited elision on QTextLayout.
#include "views/shell/ElidedLines.h"

#include <QFontMetricsF>
#include <QTextLayout>

namespace pelmar {

// At most maxLines - 1 lines are wrapped by QTextLayout, and whatever text remains is elided as
// one final line. With maxLines 1 the loop is skipped and the whole text is elided; text that runs
// out early gives fewer lines.
QStringList elidedLines(const QString &text, const QFont &font, qreal width, int maxLines)
{
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    flat.replace(QLatin1Char('\r'), QLatin1Char(' '));
    if (flat.trimmed().isEmpty() || width <= 0 || maxLines <= 0)
        return {};
    QStringList lines;
    QTextLayout layout(flat, font);
    layout.beginLayout();
    int consumed = 0;
    while (lines.size() < maxLines - 1) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Setting the width is what breaks the line, so it must come before textStart() and
        // textLength() are read.
        line.setLineWidth(width);
        lines.append(flat.mid(line.textStart(), line.textLength()).trimmed());
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    const QString rest = flat.mid(consumed).trimmed();
    if (!rest.isEmpty())
        lines.append(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
    return lines;
}

} // namespace pelmar
