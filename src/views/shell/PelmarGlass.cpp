// Glass panel painting: ultra-thin material behind, a 0.75-point white outline at opacity
// 0.16 over the content, and a black shadow at opacity 0.08 (blur 16, 7 points down).
#include "views/shell/PelmarGlass.h"

#include "views/shell/PelmarTheme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QSet>
#include <QPainterPath>
#include <QPixmapCache>
#include <QSplitter>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>
#include <vector>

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

// One box filter of half-width `radius` over `count` samples `stride` apart, with nothing
// beyond either end.
void boxPass(uchar *samples, int count, int stride, int radius, std::vector<int> &line)
{
    line.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        line[size_t(i)] = samples[i * stride];
    const int window = 2 * radius + 1;
    int sum = 0;
    for (int i = 0; i <= radius && i < count; ++i)
        sum += line[size_t(i)];
    for (int i = 0; i < count; ++i) {
        samples[i * stride] = uchar((sum + window / 2) / window);
        if (i + radius + 1 < count)
            sum += line[size_t(i + radius + 1)];
        if (i - radius >= 0)
            sum -= line[size_t(i - radius)];
    }
}

// Three box passes each way come close to a Gaussian whose visible extent is three times
// the box's half-width.
void blurAlpha(std::vector<uchar> &alpha, int width, int height, int radius)
{
    if (radius < 1)
        return;
    std::vector<int> line;
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < height; ++y)
            boxPass(alpha.data() + size_t(y) * size_t(width), width, 1, radius, line);
        for (int x = 0; x < width; ++x)
            boxPass(alpha.data() + x, height, width, radius, line);
    }
}

// The blurred panel shape, inset by `blur` in an image of `size` points, in full-alpha
// `rgb` (the caller applies the opacity). Kept in the pixmap cache: panels of one radius
// share it and a resize only stretches its middle.
QPixmap blurredPanel(QSize size, qreal radius, int blur, qreal ratio, QRgb rgb)
{
    const QString key = QStringLiteral("pelmar.glassShadow/%1x%2/%3/%4/%5/%6")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(radius)
                            .arg(blur)
                            .arg(ratio)
                            .arg(rgb & 0xffffff, 6, 16, QLatin1Char('0'));
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;

    QImage image(qCeil(size.width() * ratio), qCeil(size.height() * ratio), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(ratio, ratio);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawPath(panelShape(QRectF(blur, blur, size.width() - 2 * blur, size.height() - 2 * blur), radius));
    }
    const int width = image.width();
    const int height = image.height();
    std::vector<uchar> alpha(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width; ++x)
            alpha[size_t(y) * size_t(width) + size_t(x)] = uchar(qAlpha(row[x]));
    }
    blurAlpha(alpha, width, height, int(blur * ratio / 3));
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = qPremultiply(qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), alpha[size_t(y) * size_t(width) + size_t(x)]));
    }
    cached = QPixmap::fromImage(std::move(image));
    QPixmapCache::insert(key, cached);
    return cached;
}

// One axis of the nine-patch: where a piece lies in the image (pixels) and on the target
// (points). Corners keep their size, the one-point middle of the image stretches; a target
// no larger than the stretchable image is drawn from an image of its own size.
struct Span
{
    qreal imageStart;
    qreal imageLength;
    qreal targetStart;
    qreal targetLength;
};

std::vector<Span> spans(int target, int image, int margin, qreal ratio)
{
    if (target == image)
        return {{0, image * ratio, 0, qreal(target)}};
    return {{0, margin * ratio, 0, qreal(margin)},
            {margin * ratio, ratio, qreal(margin), qreal(target - 2 * margin)},
            {(margin + 1) * ratio, margin * ratio, qreal(target - margin), qreal(margin)}};
}

bool stackedRightUnder(const QWidget *below, QWidget *widget)
{
    const QObjectList &siblings = widget->parentWidget()->children();
    for (qsizetype i = siblings.indexOf(widget) - 1; i >= 0; --i) {
        if (siblings.at(i)->isWidgetType())
            return siblings.at(i) == below;
    }
    return false;
}

// Screen readers have nothing to say about a shadow.
class UnseenAccessible : public QAccessibleWidget
{
public:
    explicit UnseenAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
};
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

// The shadow lies outside the panel, so it is a sibling stacked right under it rather
// than part of the panel: a graphics effect on the panel would re-render and blur the whole
// panel on every repaint of anything inside it. It draws a cached blurred image and takes
// no input, so clicks on whatever it covers reach that.
class GlassPanel::Shadow : public QWidget
{
public:
    Shadow(GlassPanel *panel, QWidget *host) : QWidget(host), m_panel(panel)
    {
        setObjectName(shadowName());
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        static const bool unseen = [] {
            QAccessible::installFactory(&Shadow::accessible);
            return true;
        }();
        Q_UNUSED(unseen);
        liveShadows().insert(this);
    }
    ~Shadow() override { liveShadows().remove(this); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const int blur = m_panel->m_shadowBlur;
        const qreal radius = m_panel->cornerRadius();
        const int margin = 2 * blur + qCeil(std::max<qreal>(radius, 0));
        const int stretchable = 2 * margin + 1;
        const QSize target = size();
        if (target.isEmpty())
            return;
        const QSize image(std::min(target.width(), stretchable), std::min(target.height(), stretchable));
        const qreal ratio = devicePixelRatioF();
        const QPixmap pixmap = blurredPanel(image, radius, blur, ratio, m_panel->m_shadowColor.rgb());

        QPainter painter(this);
        painter.setOpacity(m_panel->m_shadowColor.alphaF() * m_panel->fillColor().alphaF());
        for (const Span &x : spans(target.width(), image.width(), margin, ratio)) {
            for (const Span &y : spans(target.height(), image.height(), margin, ratio)) {
                painter.drawPixmap(QRectF(x.targetStart, y.targetStart, x.targetLength, y.targetLength), pixmap,
                                   QRectF(x.imageStart, y.imageStart, x.imageLength, y.imageLength));
            }
        }
    }

private:
    // Told apart by address alone: the factory is asked about every object, those of
    // libraries built without type information among them, and no call is made on one
    // before it is known to be ours (dynamic_cast would crash on them, and even a plain
    // member call on such an object is undefined to the sanitizer's eyes).
    static QAccessibleInterface *accessible(const QString &, QObject *object)
    {
        const auto shadow = liveShadows().constFind(object);
        if (shadow == liveShadows().cend())
            return nullptr;
        return new UnseenAccessible(static_cast<Shadow *>(*shadow));
    }
    // Accessibility asks on the GUI thread only, where every shadow lives.
    static QSet<QObject *> &liveShadows()
    {
        static QSet<QObject *> shadows;
        return shadows;
    }
    static QString shadowName() { return QStringLiteral("glassPanelShadow"); }

    GlassPanel *m_panel;
};

GlassPanel::GlassPanel(QWidget *content, qreal cornerRadius, bool interactive, QWidget *parent)
    : QWidget(parent)
    , m_content(content)
    , m_outline(nullptr)
    , m_cornerRadius(cornerRadius)
    , m_interactive(interactive)
    , m_shadowColor(PelmarTheme::withOpacity(Qt::black, 0.08))
    , m_shadowBlur(16)
    , m_shadowOffset(0, 7)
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
    placeShadow(true);
}

GlassPanel::~GlassPanel()
{
    delete m_shadow;
}

void GlassPanel::setShadow(const QColor &color, int blurRadius, QPoint offset)
{
    m_shadowColor = color;
    m_shadowBlur = std::max(blurRadius, 0);
    m_shadowOffset = offset;
    placeShadow(false);
    if (m_shadow)
        m_shadow->update();
}

QColor GlassPanel::fillColor() const
{
    // Ultra-thin material: the window colour, mostly opaque, so text stays readable over
    // whatever the backdrop draws behind the panel.
    return PelmarTheme::withOpacity(palette().color(QPalette::Window), 0.72);
}

// The shadow follows the panel's place, visibility and stacking among its siblings. Only a
// new parent makes a new shadow: one gone otherwise went with a parent deleting its children.
void GlassPanel::placeShadow(bool newParent)
{
    QWidget *host = isWindow() ? nullptr : parentWidget();
    // A splitter would take the shadow in as one of its panes.
    if (qobject_cast<QSplitter *>(host))
        host = nullptr;
    if (!host) {
        delete m_shadow;
        return;
    }
    if (!m_shadow) {
        if (!newParent)
            return;
        m_shadow = new Shadow(this, host);
    } else if (m_shadow->parentWidget() != host)
        m_shadow->setParent(host);
    m_shadow->setGeometry(
        geometry().translated(m_shadowOffset).adjusted(-m_shadowBlur, -m_shadowBlur, m_shadowBlur, m_shadowBlur));
    if (!stackedRightUnder(m_shadow, this))
        m_shadow->stackUnder(this);
    const bool shown = !isHidden();
    if (m_shadow->isHidden() == shown)
        m_shadow->setVisible(shown);
}

bool GlassPanel::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::ZOrderChange:
        placeShadow(false);
        break;
    case QEvent::ParentChange:
        placeShadow(true);
        break;
    case QEvent::PaletteChange:
        if (m_shadow)
            m_shadow->update();
        break;
    default:
        break;
    }
    return handled;
}

void GlassPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColor());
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
