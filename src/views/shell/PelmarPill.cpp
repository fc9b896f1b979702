// Pill layout: 11 points left and right, 6 top and bottom, 5 between symbol and title;
// the title is 12-point semibold, the symbol 10 points.
#include "views/shell/PelmarPill.h"

#include "views/shell/PelmarIcons.h"
#include "views/shell/PelmarTheme.h"

#include <QFontMetrics>
#include <QPainter>

namespace pelmar {

namespace {
constexpr int kHorizontalInset = 11;
constexpr int kVerticalInset = 6;
constexpr int kSpacing = 5;
constexpr int kSymbolSize = 10;
} // namespace

PelmarPill::PelmarPill(const QString &title, const QString &symbol, bool isSelected, QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
{
    setText(title);
    setCheckable(true);
    setChecked(isSelected);
    setCursor(Qt::PointingHandCursor);
}

QFont PelmarPill::titleFont() const
{
    QFont f = font();
    // A ratio rather than a fixed 12 lets the title follow the font inherited by the widget: 13
    // points give 12, 19.5 give 18.
    f.setPointSizeF(f.pointSizeF() * 12.0 / 13.0);
    f.setWeight(QFont::DemiBold);
    return f;
}

// Must measure with the same font, insets and symbol gap that paintEvent draws with. A title 40
// wide and 15 high with a symbol gives 40 + 22 + 15 = 77 by 15 + 12 = 27.
QSize PelmarPill::sizeHint() const
{
    const QFontMetrics metrics(titleFont());
    int width = metrics.horizontalAdvance(text()) + 2 * kHorizontalInset;
    if (!m_symbol.isEmpty())
        width += kSymbolSize + kSpacing;
    const int height = std::max(metrics.height(), kSymbolSize) + 2 * kVerticalInset;
    return {width, height};
}

void PelmarPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the smoothed edge inside the widget; a radius of half the height
    // makes the ends round.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(accentColor(this));
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    }
    const QColor foreground = isChecked() ? QColor(Qt::white) : palette().color(QPalette::PlaceholderText);
    int x = kHorizontalInset;
    if (!m_symbol.isEmpty()) {
        // Requested in device pixels and drawn into a 10-point square, so at a ratio of 2 the
        // symbol stays sharp.
        const QPixmap symbol = PelmarIcons::icon(m_symbol).pixmap(QSize(kSymbolSize, kSymbolSize) * devicePixelRatioF());
        painter.drawPixmap(QRect(x, (height() - kSymbolSize) / 2, kSymbolSize, kSymbolSize), symbol);
        x += kSymbolSize + kSpacing;
    }
    painter.setFont(titleFont());
    painter.setPen(foreground);
    // At the hinted width this rectangle is the title's advance plus 1, a spare pixel because
    // drawText clips to it.
    painter.drawText(QRect(x, 0, width() - x - kHorizontalInset + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace pelmar
