// Text styles and context menus of the local-item lists.
#include "views/outbox/LocalListRows.h"

#include <QAction>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QTextLayout>

namespace pelmar {

namespace {

QFont scaled(const QFont &base, qreal factor)
{
    QFont font = base;
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * factor);
    else
        font.setPixelSize(qMax(1, qRound(base.pixelSize() * factor)));
    return font;
}

} // namespace

LocalRowFonts LocalRowFonts::from(const QFont &base)
{
    // The platform text styles relative to the body size (13).
    LocalRowFonts fonts;
    fonts.body = base;
    fonts.semibold = base;
    fonts.semibold.setWeight(QFont::DemiBold);
    fonts.subheadline = scaled(base, 11.0 / 13.0);
    fonts.medium = fonts.subheadline;
    fonts.medium.setWeight(QFont::Medium);
    fonts.caption = scaled(base, 10.5 / 13.0);
    fonts.title2 = scaled(base, 17.0 / 13.0);
    return fonts;
}

QColor secondaryTextColor(const QPalette &palette)
{
    QColor color = palette.color(QPalette::Text);
    color.setAlphaF(0.55);
    return color;
}

int drawLine(QPainter &painter, const QRect &rect, const QFont &font, const QColor &color, const QString &text)
{
    const QFontMetrics metrics(font);
    painter.setFont(font);
    painter.setPen(color);
    const QString shown = metrics.elidedText(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')), Qt::ElideRight,
                                             rect.width());
    painter.drawText(QRect(rect.left(), rect.top(), rect.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     shown);
    return metrics.height();
}

int drawLines(QPainter &painter, const QRect &rect, const QFont &font, const QColor &color, const QString &text,
              int maxLines)
{
    const QFontMetrics metrics(font);
    QString remaining = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    int y = rect.top();
    for (int line = 0; line < maxLines && !remaining.isEmpty(); ++line) {
        QTextLayout layout(remaining, font);
        layout.beginLayout();
        QTextLine textLine = layout.createLine();
        textLine.setLineWidth(rect.width());
        layout.endLayout();
        const int length = textLine.textLength();
        const bool last = line == maxLines - 1 || length >= remaining.size();
        drawLine(painter, QRect(rect.left(), y, rect.width(), metrics.height()), font, color,
                 last ? remaining : remaining.left(length));
        y += metrics.height();
        if (last)
            break;
        remaining = remaining.mid(length);
    }
    return y - rect.top();
}

QMenu *makeRowMenu(QWidget *parent, const QList<RowMenuItem> &items)
{
    auto *menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const RowMenuItem &item : items) {
        if (item.text.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(item.text);
        action->setProperty("destructive", item.destructive);
        QObject::connect(action, &QAction::triggered, menu, item.action);
    }
    return menu;
}

} // namespace pelmar
