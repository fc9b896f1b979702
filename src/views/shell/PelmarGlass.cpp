// Glass panel painting: ultra-thin material behind, a 0.75-point white outline at opacity
// 0.16 over the content, and a black shadow at opacity 0.08 (blur 16, 7 points down).
#include "views/shell/PelmarGlass.h"

#include "views/shell/PelmarTheme.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace pelmar {

namespace {
QPainterPath panelShape(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    if (radius <= 0)
        path.addRect(rect);
    else
        path.addRoundedRect(rect, radius, radius);
    return path;
}
} // namespace

// Sits above the content and takes no input, so the outline overdraws content at the edge
// as the style intends while every click still reaches the content.
class GlassPanel::Outline : public QWidget
{
public:
    Outline(GlassPanel *panel) : QWidget(panel), m_panel(panel)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(PelmarTheme::withOpacity(Qt::white, 0.16), 0.75);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(panelShape(QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375), m_panel->cornerRadius()));
    }

private:
    GlassPanel *m_panel;
};

GlassPanel::GlassPanel(QWidget *content, qreal cornerRadius, bool interactive, QWidget *parent)
    : QWidget(parent)
    , m_content(content)
    , m_outline(nullptr)
    , m_cornerRadius(cornerRadius)
    , m_interactive(interactive)
{
    setObjectName(QStringLiteral("glassPanel"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_content)
        layout->addWidget(m_content);
    m_outline = new Outline(this);
    m_outline->raise();

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(PelmarTheme::withOpacity(Qt::black, 0.08));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 7);
    setGraphicsEffect(shadow);
}

void GlassPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Ultra-thin material: the window colour, mostly opaque, so text stays readable over
    // whatever the backdrop draws behind the panel.
    painter.setPen(Qt::NoPen);
    painter.setBrush(PelmarTheme::withOpacity(palette().color(QPalette::Window), 0.72));
    painter.drawPath(panelShape(QRectF(rect()), m_cornerRadius));
}

void GlassPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_outline->setGeometry(rect());
    m_outline->raise();
}

GlassPanel *pelmarGlass(QWidget *content, qreal cornerRadius, bool interactive)
{
    QWidget *oldParent = content ? content->parentWidget() : nullptr;
    return new GlassPanel(content, cornerRadius, interactive, oldParent);
}

} // namespace pelmar
