// Backdrop painting. The glows are radial gradients, which draw a blurred circle without an
// offscreen blur pass; sizes follow the points given for the composer sheet.
#include "views/shell/PelmarBackdrop.h"

#include "views/shell/PelmarTheme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace pelmar {

namespace {
void paintGlow(QPainter &painter, QPointF centre, qreal diameter, qreal blur, const QColor &color)
{
    const qreal outer = diameter / 2 + blur;
    QRadialGradient gradient(centre, outer);
    const qreal solid = std::max<qreal>(0.0, (diameter / 2 - blur) / outer);
    gradient.setColorAt(0, color);
    gradient.setColorAt(solid, color);
    gradient.setColorAt(1, PelmarTheme::withOpacity(color, 0));
    painter.setBrush(gradient);
    painter.drawEllipse(centre, outer, outer);
}
} // namespace

PelmarBackdrop::PelmarBackdrop(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("pelmarBackdrop"));
    // Not transparent for mouse events: that attribute also hides every child from the
    // window's hit-testing, and a form laid out inside the backdrop would take no clicks.
    // QWidget's own handlers ignore presses, so they reach the parent as before.
}

void PelmarBackdrop::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = accentColor(this);
    const QRectF area = rect();
    painter.fillRect(area, palette().color(QPalette::Window));

    QLinearGradient wash(area.topLeft(), area.bottomRight());
    wash.setColorAt(0, PelmarTheme::withOpacity(accent, 0.12));
    wash.setColorAt(0.5, Qt::transparent);
    wash.setColorAt(1, PelmarTheme::withOpacity(PelmarTheme::gold(), 0.08));
    painter.fillRect(area, wash);

    painter.setPen(Qt::NoPen);
    const QPointF centre = area.center();
    paintGlow(painter, centre + QPointF(-260, -220), 420, 90, PelmarTheme::withOpacity(accent, 0.1));
    paintGlow(painter, centre + QPointF(320, 260), 360, 100, PelmarTheme::withOpacity(PelmarTheme::gold(), 0.08));
}

} // namespace pelmar
