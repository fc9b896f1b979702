/*
 * Measures and paints the rows of a navigation list from the data roles of each index. A header
 * row takes a short path of its own. For other rows, painting works inward from both ends: the
 * icon takes space on the left, the trailing text on the right, and the title and detail are
 * shortened to fit what remains. sizeHint() and paint() repeat the same caption font and two-pixel
 * line gap, so a change to one needs the same change in the other.
 */
#include "views/window/NavigationRowDelegate.h"

#include "views/shell/PelmarIcons.h"
#include "views/shell/PelmarTheme.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

namespace pelmar {

namespace {
constexpr int symbolWidth = 18;
constexpr int spacing = 10;
constexpr int indentPerLevel = 12;
constexpr int horizontalInset = 8;

// A font sized in pixels reports a point size of -1, so it gets a fixed 9 points; a 20 point font
// gives 17.
QFont captionFont(const QFont &base)
{
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * 0.85 : 9);
    return f;
}
} // namespace

QSize NavigationRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QFontMetrics fm(option.font);
    if (index.data(NavigationRole::Header).toBool())
        return {100, fm.height() + 14};
    int height = fm.height() + 12;
    if (!index.data(NavigationRole::Detail).toString().isEmpty())
        height += QFontMetrics(captionFont(option.font)).height() + 2;
    return {100, std::max(height, symbolWidth + 12)};
}

void NavigationRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    // Each way out, including the early return for headers, needs the matching restore(), since
    // the view's painter is shared between rows.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QWidget *widget = option.widget;
    const QPalette &palette = option.palette;
    const QColor secondary = PelmarTheme::withOpacity(palette.color(QPalette::WindowText), 0.6);
    // One pixel off the top and bottom leaves a gap of two between the backgrounds of adjoining
    // rows.
    QRect box = option.rect.adjusted(2, 1, -2, -1);

    if (index.data(NavigationRole::Header).toBool()) {
        QFont f = captionFont(option.font);
        f.setBold(true);
        painter->setFont(f);
        painter->setPen(secondary);
        const QRect text = box.adjusted(horizontalInset, 0, -horizontalInset, -2);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                          painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, text.width()));
        const QString trailing = index.data(NavigationRole::Trailing).toString();
        if (!trailing.isEmpty())
            painter->drawText(text, Qt::AlignRight | Qt::AlignBottom, trailing);
        painter->restore();
        return;
    }

    const QColor accent = widget ? accentColor(widget) : PelmarTheme::violet();
    // The highlight comes from the model's role, not from the view's selected state, and it takes
    // precedence over hover.
    const bool highlighted = index.data(NavigationRole::Highlighted).toBool();
    if (highlighted) {
        QPainterPath path;
        path.addRoundedRect(box, 10, 10);
        painter->fillPath(path, PelmarTheme::withOpacity(accent, 0.16));
    } else if (option.state & QStyle::State_MouseOver) {
        QPainterPath path;
        path.addRoundedRect(box, 10, 10);
        painter->fillPath(path, PelmarTheme::withOpacity(palette.color(QPalette::WindowText), 0.05));
    }

    // Depth moves the content but not the background. At depth 2 the content starts 8 + 12 * 2 =
    // 32 pixels inside the box.
    QRect content = box.adjusted(horizontalInset + indentPerLevel * index.data(NavigationRole::Depth).toInt(), 0,
                                 -horizontalInset, 0);
    const QString symbol = index.data(NavigationRole::Symbol).toString();
    if (!symbol.isEmpty()) {
        const QVariant tint = index.data(NavigationRole::SymbolColor);
        const QColor color = tint.isValid() ? tint.value<QColor>() : accent;
        const QRect iconRect(content.left(), content.center().y() - symbolWidth / 2, symbolWidth, symbolWidth);
        QPixmap pixmap = PelmarIcons::icon(symbol).pixmap(symbolWidth, symbolWidth);
        QPainter tintPainter(&pixmap);
        // SourceIn keeps the icon's alpha and replaces its colour, so the fill below tints the
        // shape and leaves transparent parts clear.
        tintPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tintPainter.fillRect(pixmap.rect(), color);
        // Painting on the pixmap has to finish before the pixmap is itself drawn.
        tintPainter.end();
        painter->drawPixmap(iconRect, pixmap);
        // QRect::right() is left + width - 1, so an icon at 10 ends at 27 and the text starts at
        // 37.
        content.setLeft(iconRect.right() + spacing);
    }

    const QString trailing = index.data(NavigationRole::Trailing).toString();
    if (!trailing.isEmpty()) {
        QFont f = captionFont(option.font);
        if (index.data(NavigationRole::TrailingMonospace).toBool())
            {
            // The caption size is saved first because the system's fixed font brings its own size.
            const qreal size = f.pointSizeF();
            f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            f.setPointSizeF(size);
        }
        painter->setFont(f);
        painter->setPen(secondary);
        const int w = painter->fontMetrics().horizontalAdvance(trailing);
        painter->drawText(QRect(content.right() - w, content.top(), w, content.height()),
                          Qt::AlignRight | Qt::AlignVCenter, trailing);
        // Narrowed before the title is measured, so a long title is shortened instead of running
        // under the trailing text.
        content.setRight(content.right() - w - spacing);
    }

    const QString detail = index.data(NavigationRole::Detail).toString();
    const QString badge = index.data(NavigationRole::Badge).toString();
    QFont titleFont = option.font;
    titleFont.setWeight(index.data(NavigationRole::Bold).toBool() ? QFont::DemiBold : QFont::Normal);
    const QFontMetrics titleMetrics(titleFont);
    const QFont caption = captionFont(option.font);
    const QFontMetrics captionMetrics(caption);
    const int textHeight = titleMetrics.height() + (detail.isEmpty() ? 0 : captionMetrics.height() + 2);
    // Centres title and detail as one block: heights 16 and 14 with the gap make 32, so a row
    // centred at 22 starts its text at 6.
    int y = content.center().y() - textHeight / 2;

    painter->setFont(titleFont);
    // A highlighted row shows its title in full colour even when the model marks it secondary.
    const bool secondaryTitle = index.data(NavigationRole::Secondary).toBool() && !highlighted;
    painter->setPen(secondaryTitle ? secondary : palette.color(QPalette::WindowText));
    painter->drawText(QRect(content.left(), y, content.width(), titleMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      titleMetrics.elidedText(index.data().toString(), Qt::ElideRight, content.width()));
    y += titleMetrics.height() + 2;
    // The badge belongs to the detail line, so a row without detail shows none.
    if (!detail.isEmpty()) {
        painter->setFont(caption);
        painter->setPen(secondary);
        int badgeWidth = 0;
        QFont badgeFont = caption;
        badgeFont.setPointSizeF(std::max(6.0, caption.pointSizeF() * 0.8));
        badgeFont.setWeight(QFont::DemiBold);
        // 8 is padding inside the capsule and 4 the gap before it. Text 20 wide reserves 32, and
        // the capsule drawn below is 32 - 4 = 28 wide.
        if (!badge.isEmpty())
            badgeWidth = QFontMetrics(badgeFont).horizontalAdvance(badge) + 8 + 4;
        const QString shown = captionMetrics.elidedText(detail, Qt::ElideRight, content.width() - badgeWidth);
        painter->drawText(QRect(content.left(), y, content.width(), captionMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        if (!badge.isEmpty()) {
            // Measured from the shortened text, so the badge follows directly after what is shown.
            const int x = content.left() + captionMetrics.horizontalAdvance(shown) + 4;
            const QRect capsule(x, y + 1, badgeWidth - 4, captionMetrics.height() - 2);
            QPainterPath path;
            path.addRoundedRect(capsule, capsule.height() / 2.0, capsule.height() / 2.0);
            painter->fillPath(path, PelmarTheme::withOpacity(accent, 0.12));
            painter->setFont(badgeFont);
            painter->drawText(capsule, Qt::AlignCenter, badge);
        }
    }
    painter->restore();
}

} // namespace pelmar
