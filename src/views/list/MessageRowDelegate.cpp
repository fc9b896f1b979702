// Layout, painting, tooltips and the inline button of the message row.
#include "views/list/MessageRowDelegate.h"

#include "views/shell/ElidedLines.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace pelmar {

namespace {

// Draws a message row as a rounded card and handles tooltips and clicks for the marks on it.
// layout() works out the rectangles and shortened texts from the row's rectangle, fonts and
// content; paint(), helpEvent() and editorEvent() each call it afresh, so what is drawn and what
// reacts to the mouse stay in the same place. sizeHint() adds up the same insets and line heights
// by itself and has to be changed together with layout(). An optional rectangle left empty by
// layout() means the row does not show that element.
constexpr qreal rowInsetVertical = 3;
constexpr qreal rowInsetHorizontal = 8;
constexpr qreal contentInsetHorizontal = 9;
constexpr qreal contentInsetVertical = 10;
constexpr qreal lineSpacing = 5;
constexpr qreal itemSpacing = 8;
constexpr qreal dotSize = 7;

const QColor gold = QColor::fromRgbF(0.9f, 0.66f, 0.22f);

QFont scaled(const QFont &base, qreal factor)
{
    QFont font = base;
    // A font is sized in points or in pixels, and the unused measure reads -1, so the one in use
    // is scaled. Pixel sizes are whole numbers and must stay above zero, hence the rounding and
    // the lower bound of 1.
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * factor);
    else if (base.pixelSize() > 0)
        font.setPixelSize(std::max(1, int(std::lround(base.pixelSize() * factor))));
    return font;
}

qreal lineHeight(const QFont &font) { return QFontMetricsF(font).height(); }

QColor secondary(const QPalette &palette)
{
    // Derived from the text colour at 55 percent opacity, so it follows light and dark palettes
    // without a colour of its own.
    QColor color = palette.color(QPalette::Text);
    color.setAlphaF(0.55f);
    return color;
}

QPolygonF starPolygon(const QRectF &box, int points, qreal innerRatio)
{
    QPolygonF polygon;
    const QPointF centre = box.center();
    const qreal outer = std::min(box.width(), box.height()) / 2;
    // Corners alternate between the outer and the inner radius. Five points make ten corners 36
    // degrees apart, and the start at -90 degrees puts the first tip on top, because y grows
    // downwards.
    for (int i = 0; i < points * 2; ++i) {
        const qreal radius = (i % 2 == 0) ? outer : outer * innerRatio;
        const qreal angle = -M_PI / 2 + i * M_PI / points;
        polygon << centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
    }
    return polygon;
}

void paintEnvelopeOpen(QPainter &painter, const QRectF &box, const QColor &color)
{
    // The body begins 35 percent down the box, which leaves room above it for the raised flap. The
    // first outline runs over the flap's peak and around the body, the second draws the fold as a
    // V down to the body's centre.
    const QRectF body = box.adjusted(1, box.height() * 0.35, -1, -1);
    QPainterPath path;
    path.moveTo(body.topLeft());
    path.lineTo(box.center().x(), box.top() + 1);
    path.lineTo(body.topRight());
    path.lineTo(body.bottomRight());
    path.lineTo(body.bottomLeft());
    path.closeSubpath();
    path.moveTo(body.topLeft());
    path.lineTo(body.center().x(), body.center().y());
    path.lineTo(body.topRight());
    painter.setPen(QPen(color, 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

void paintPriority(QPainter &painter, const QRectF &box, const MessageRowContent::PriorityMark &mark,
                   const QColor &secondaryColor)
{
    if (mark.isAlarm) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(Qt::red));
        painter.drawEllipse(box.adjusted(1, 1, -1, -1));
        // The stroke grows with the box but never gets thinner than 1.2: a 16 pixel box gives 2,
        // and boxes under 9.6 pixels stay at the minimum.
        painter.setPen(QPen(Qt::white, std::max<qreal>(1.2, box.width() / 8), Qt::SolidLine, Qt::RoundCap));
        const qreal x = box.center().x();
        painter.drawLine(QPointF(x, box.top() + box.height() * 0.28), QPointF(x, box.top() + box.height() * 0.58));
        // The round cap set on the pen is what makes this single point a round dot as wide as the
        // stroke.
        painter.drawPoint(QPointF(x, box.top() + box.height() * 0.74));
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(secondaryColor);
    // A large four-pointed star fills the upper left 70 percent of the box and a small one its
    // lower right quarter: in a 10 pixel box they measure 7 and 5 pixels.
    painter.drawPolygon(starPolygon(box.adjusted(0, 0, -box.width() * 0.3, -box.height() * 0.3), 4, 0.3));
    painter.drawPolygon(starPolygon(QRectF(box.center(), box.bottomRight()), 4, 0.3));
}

void paintPerson(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.setPen(QPen(color, 1));
    painter.setBrush(Qt::NoBrush);
    // Drawn half a pixel inside the box, so the one pixel outline is not cut off at its edge.
    painter.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
    const qreal r = box.width() * 0.17;
    painter.drawEllipse(QPointF(box.center().x(), box.top() + box.height() * 0.38), r, r);
}

} // namespace

MessageRowFonts MessageRowFonts::from(const QFont &base)
{
    // The platform text styles relative to the body size (13): callout 12, caption 10,
    // caption 2 slightly smaller still.
    MessageRowFonts fonts;
    // With a 13 point base the three smaller fonts come to 12, 10.5 and 10 points; a base sized in
    // pixels gets whole pixels instead.
    fonts.body = base;
    fonts.bodyBold = base;
    fonts.bodyBold.setBold(true);
    fonts.callout = scaled(base, 12.0 / 13.0);
    fonts.caption = scaled(base, 10.5 / 13.0);
    fonts.caption2 = scaled(base, 10.0 / 13.0);
    return fonts;
}

MessageRowDelegate::MessageRowDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

QColor MessageRowDelegate::accentColor(const QPalette &palette) const
{
    // An accent that was never set is an invalid colour, and the palette's highlight then takes
    // its place.
    return m_accent.isValid() ? m_accent : palette.color(QPalette::Highlight);
}

bool MessageRowDelegate::isDarkScheme(const QPalette &palette)
{
    // Judged by the window background alone; a lightness of exactly 0.5 counts as light.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QStringList MessageRowDelegate::previewLines(const QString &text, const QFont &font, qreal width)
{
    // The 2 matches the two callout lines that layout() and sizeHint() reserve for the preview, so
    // the three change together.
    return elidedLines(text, font, width, 2);
}

MessageRowLayout MessageRowDelegate::layout(const QRect &rowRect, const MessageRowFonts &fonts,
                                            const MessageRowContent &row)
{
    MessageRowLayout out;
    out.card = QRectF(rowRect).adjusted(rowInsetHorizontal, rowInsetVertical, -rowInsetHorizontal, -rowInsetVertical);
    // The bar stops 10 pixels short of the card at both ends: a card 84 high gets a bar of 64. The
    // lower bound keeps the height from going negative on a card under 20.
    if (row.isUnread && !row.isSelected)
        out.leadingBar = QRectF(out.card.left(), out.card.top() + 10, 4, std::max<qreal>(0, out.card.height() - 20));
    const QRectF content = out.card.adjusted(contentInsetHorizontal, contentInsetVertical, -contentInsetHorizontal,
                                             -contentInsetVertical);

    const QFont &nameFont = row.isBold() ? fonts.bodyBold : fonts.body;
    const qreal captionLine = lineHeight(fonts.caption);
    const qreal symbol = std::round(captionLine);
    // The first line is as tall as its tallest possible item and centred() places each one in its
    // middle: a 7 pixel dot in a 20 pixel line starts 6.5 below the top.
    const qreal topLine = std::max({lineHeight(nameFont), captionLine, dotSize});
    const qreal top = content.top();
    const auto centred = [&](qreal x, qreal w, qreal h) { return QRectF(x, top + (topLine - h) / 2, w, h); };

    // Trailing items, right to left: time, inline button, star, priority.
    qreal right = content.right();
    // Rounded up so that a fractional text width does not leave the rectangle too narrow for the
    // time.
    const qreal timeWidth = std::ceil(QFontMetricsF(fonts.caption).horizontalAdvance(row.time));
    out.time = centred(right - timeWidth, timeWidth, captionLine);
    // From here on right is the edge of the space still free. Each item shown moves it left by its
    // width plus the gap, and an item not shown takes no room. With the edge at 300, a time 40
    // wide leaves 252, and a star of 13 then leaves 231.
    right = out.time.left() - itemSpacing;
    if (row.showsMarkReadButton()) {
        out.markRead = centred(right - symbol, symbol, symbol);
        right = out.markRead.left() - itemSpacing;
    }
    if (row.isStarred) {
        out.star = centred(right - symbol, symbol, symbol);
        right = out.star.left() - itemSpacing;
    }
    if (row.priority) {
        out.priority = centred(right - symbol, symbol, symbol);
        right = out.priority.left() - itemSpacing;
    }

    qreal left = content.left();
    if (row.showsUnreadDot()) {
        out.dot = centred(left, dotSize, dotSize);
        left = out.dot.right() + itemSpacing;
    }
    // The name gets whatever the dot and the trailing items leave over, down to zero in a very
    // narrow row.
    out.name = centred(left, std::max<qreal>(0, right - left), lineHeight(nameFont));
    out.elidedName = QFontMetricsF(nameFont).elidedText(row.name, Qt::ElideRight, out.name.width());

    qreal y = top + topLine + lineSpacing;
    out.subject = QRectF(content.left(), y, content.width(), lineHeight(nameFont));
    out.elidedSubject = QFontMetricsF(nameFont).elidedText(row.subject, Qt::ElideRight, content.width());
    y = out.subject.bottom() + lineSpacing;
    // Two lines are reserved even for a short or empty preview, so the account line below does not
    // shift from row to row.
    out.preview = QRectF(content.left(), y, content.width(), 2 * lineHeight(fonts.callout));
    out.previewLines = previewLines(row.preview, fonts.callout, content.width());
    y = out.preview.bottom();
    if (row.accountLine) {
        y += lineSpacing;
        out.account = QRectF(content.left(), y, content.width(), lineHeight(fonts.caption2));
        // Leaves room for a square icon as tall as the line and a gap of 4. paint() shifts the
        // text by the same amount, so both must change together.
        const qreal textWidth = std::max<qreal>(0, content.width() - out.account.height() - 4);
        out.elidedAccount = QFontMetricsF(fonts.caption2).elidedText(*row.accountLine, Qt::ElideRight, textWidth);
    }
    return out;
}

QSize MessageRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const MessageRowFonts fonts = MessageRowFonts::from(option.font);
    // The selection is passed as false because the height does not depend on it: the taller of the
    // plain and bold name lines is used either way.
    const MessageRowContent row = MessageRowContent::fromIndex(index, false);
    // Read and unread rows alike tall, so the list can treat its rows as uniform.
    const qreal nameLine = std::max(lineHeight(fonts.body), lineHeight(fonts.bodyBold));
    const qreal topLine = std::max({nameLine, lineHeight(fonts.caption), dotSize});
    // Follows layout() from top to bottom. With name lines of 16, a caption no taller and callout
    // lines of 15 this is 6 + 20 + 16 + 5 + 16 + 5 + 30 = 98; an account line of 12 adds 17.
    qreal height = 2 * rowInsetVertical + 2 * contentInsetVertical + topLine + lineSpacing + nameLine + lineSpacing
        + 2 * lineHeight(fonts.callout);
    if (row.accountLine)
        height += lineSpacing + lineHeight(fonts.caption2);
    // No width of its own: the list stretches every row to its viewport, while a width taken
    // from the option would be cached (uniform rows) and outlive a narrowing of the list.
    return QSize(200, int(std::ceil(height)));
}

void MessageRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool selected = option.state & QStyle::State_Selected;
    const MessageRowContent row = MessageRowContent::fromIndex(index, selected);
    const MessageRowFonts fonts = MessageRowFonts::from(option.font);
    const MessageRowLayout at = layout(option.rect, fonts, row);
    const QPalette &palette = option.palette;
    const QColor accent = accentColor(palette);
    const QColor primary = palette.color(QPalette::Text);
    const QColor secondaryColor = secondary(palette);

    // The view paints its other rows with the same painter, so pen, brush, font and render hint
    // are put back at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (selected || (row.isUnread && !selected)) {
        QColor fill = accent;
        // The selection fill is the stronger one, and a selected unread row gets it alone. Read
        // rows that are not selected have no card at all.
        fill.setAlphaF(selected ? 0.28f : 0.16f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(at.card, 12, 12);
    }
    // Relies on the pen being off since the card was filled: layout() gives a bar only to unread
    // rows that are not selected, and those have just had their card drawn.
    if (!at.leadingBar.isEmpty()) {
        painter->setBrush(accent);
        painter->drawRoundedRect(at.leadingBar, 2, 2);
    }
    if (!at.dot.isEmpty()) {
        painter->setBrush(accent);
        painter->drawEllipse(at.dot);
    }

    const QColor headline = row.headlineColor(isDarkScheme(palette), primary);
    // Must be the same choice as in layout(), which measured and shortened the name and subject
    // with this font.
    const QFont &nameFont = row.isBold() ? fonts.bodyBold : fonts.body;
    painter->setFont(nameFont);
    painter->setPen(headline);
    painter->drawText(at.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, at.elidedName);
    painter->drawText(at.subject, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, at.elidedSubject);

    if (const auto mark = row.priorityMark())
        paintPriority(*painter, at.priority, *mark, secondaryColor);
    if (!at.star.isEmpty()) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(gold);
        painter->drawPolygon(starPolygon(at.star, 5, 0.45));
    }
    if (!at.markRead.isEmpty())
        paintEnvelopeOpen(*painter, at.markRead, secondaryColor);

    painter->setFont(fonts.caption);
    painter->setPen(secondaryColor);
    painter->drawText(at.time, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, row.time);

    painter->setFont(fonts.callout);
    const qreal calloutLine = lineHeight(fonts.callout);
    // The text was already broken into lines by layout(), so each is drawn singly at a multiple of
    // the line height. A short preview leaves the rest of its space blank.
    for (int i = 0; i < at.previewLines.size(); ++i)
        painter->drawText(QRectF(at.preview.left(), at.preview.top() + i * calloutLine, at.preview.width(), calloutLine),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, at.previewLines[i]);

    if (!at.account.isEmpty()) {
        const QRectF icon(at.account.left(), at.account.top(), at.account.height(), at.account.height());
        paintPerson(*painter, icon, accent);
        painter->setFont(fonts.caption2);
        painter->setPen(accent);
        painter->drawText(at.account.adjusted(icon.width() + 4, 0, 0, 0),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, at.elidedAccount);
    }
    painter->restore();
}

QString MessageRowDelegate::toolTipAt(const MessageRowLayout &layout, const MessageRowContent &row,
                                      const QPointF &point)
{
    // An empty rectangle contains no point, so an element that is not shown gives no tooltip. An
    // empty result means there is nothing to say at this place.
    if (layout.priority.contains(point))
        if (const auto mark = row.priorityMark())
            return mark->helpText;
    if (layout.markRead.contains(point))
        return MessageRowContent::markReadHelp();
    return QString();
}

bool MessageRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                   const QModelIndex &index)
{
    if (event->type() == QEvent::ToolTip && index.isValid()) {
        const MessageRowContent row = MessageRowContent::fromIndex(index, option.state & QStyle::State_Selected);
        // The position and option.rect are both in the viewport's coordinates, so the point can be
        // compared with the layout directly.
        const QString tip = toolTipAt(layout(option.rect, MessageRowFonts::from(option.font), row), row, event->pos());
        if (!tip.isEmpty()) {
            QToolTip::showText(event->globalPos(), tip, view);
            return true;
        }
    }
    // Anywhere else on the row the base class decides, including on a tooltip the model may
    // supply.
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

bool MessageRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    // The cast is valid because the check above lets only the three mouse button events through.
    const auto *mouse = static_cast<QMouseEvent *>(event);
    const MessageRowContent row = MessageRowContent::fromIndex(index, option.state & QStyle::State_Selected);
    if (!row.showsMarkReadButton() || mouse->button() != Qt::LeftButton)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const MessageRowLayout at = layout(option.rect, MessageRowFonts::from(option.font), row);
    // The button reacts 2 pixels beyond its drawn edge on every side, so a 13 pixel symbol takes
    // clicks over 17. The tooltip keeps to the symbol itself.
    if (!at.markRead.adjusted(-2, -2, 2, 2).contains(mouse->position()))
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    // The button's own: it marks the message read and nothing else.
    if (type == QEvent::MouseButtonRelease)
        emit markReadRequested(index);
    // Press and double click are consumed as well, so the base class does not act on them; the
    // request itself goes out on the release.
    return true;
}

} // namespace pelmar
