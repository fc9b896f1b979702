// The spinning arc of the busy indicator.
#include "views/shell/BusyIndicator.h"

#include <QPainter>
#include <QVariantAnimation>

namespace pelmar {

// Draws a faint ring with a brighter arc turning over it. An endless animation feeds the angle to
// paintEvent() through update(), and the show and hide events start and stop it, so a hidden
// indicator causes no repaints.
BusyIndicator::BusyIndicator(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("busyIndicator"));
    setAccessibleName(QStringLiteral("In progress"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_spin = new QVariantAnimation(this);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(900);
    // Loops without end; 0 and 360 degrees look the same, so the restart does not show.
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toReal();
        update();
    });
}

QSize BusyIndicator::sizeHint() const
{
    const int side = fontMetrics().height();
    return QSize(side, side);
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 3 pixels leave room for the 2-pixel pen, which extends one pixel beyond the box.
    const qreal side = std::min(width(), height()) - 3;
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    QColor track = palette().color(QPalette::Text);
    track.setAlphaF(0.15f);
    painter.setPen(QPen(track, 2));
    painter.drawEllipse(box);
    QColor arc = palette().color(QPalette::Text);
    arc.setAlphaF(0.6f);
    painter.setPen(QPen(arc, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, anticlockwise, so the minus makes it turn
    // clockwise: 90 degrees gives -1440.
    painter.drawArc(box, int(-m_angle * 16), 100 * 16);
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    m_spin->start();
    QWidget::showEvent(event);
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    m_spin->stop();
    QWidget::hideEvent(event);
}

} // namespace pelmar
