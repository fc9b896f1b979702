// Admin announcement bubble: a translucent rounded surface with the accent outline, shown
// while "adminAnnouncementDismissed.v1" is not true; hidden, it takes no room in the layout.
#include "views/delegation/AdminAnnouncementBubble.h"

#include "platform/UserDefaults.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/PelmarTheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QToolButton>

namespace pelmar {

namespace {

// The surface paints the material and the outline; its children lie on top.
class BubbleSurface : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The one pixel pen is centred on the path, so the half pixel inset keeps the whole
        // outline inside the widget. A 200 by 40 surface gets a frame from 0.5, 0.5 to 199.5,
        // 39.5; on the plain rect the outer half of the line would be clipped.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(frame, 14, 14);
        painter.fillPath(shape, PelmarTheme::withOpacity(palette().color(QPalette::Window).lighter(104), 0.92));
        painter.setPen(QPen(PelmarTheme::withOpacity(accentColor(this), 0.35), 1));
        painter.drawPath(shape);
    }
};

// A wrapping label asks for little width by default: this one asks for one line, so the
// bubble is one line wherever the window has room and wraps only in a narrow window.
class AnnouncementText : public QLabel
{
public:
    using QLabel::QLabel;

    QSize sizeHint() const override
    {
        // Measured on each call with the label's current font, so the font set later in the
        // bubble's constructor is counted.
        const int oneLine = fontMetrics().horizontalAdvance(text()) + 4;
        return QSize(oneLine, heightForWidth(oneLine));
    }
    // The small minimum is what lets the layout squeeze the label below its one-line hint, at
    // which point word wrap takes over.
    QSize minimumSizeHint() const override { return QSize(60, fontMetrics().height()); }
};

// Recolours an icon: the glyph is drawn on a transparent pixmap, and SourceIn then replaces its
// colour while keeping its alpha, so soft edges stay soft.
QPixmap tinted(const QString &name, const QColor &color, int size, qreal ratio)
{
    QPixmap glyph = PelmarIcons::icon(name).pixmap(QSize(size, size), ratio);
    QPixmap result(glyph.size());
    // The pixmap is allocated in device pixels, so the ratio must be set before painting or the
    // glyph would be drawn at the wrong scale. With size 16 and ratio 2 it would be 32 by 32
    // pixels showing as 16 by 16.
    result.setDevicePixelRatio(glyph.devicePixelRatio());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.drawPixmap(0, 0, glyph);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    return result;
}

} // namespace

AdminAnnouncementBubble::AdminAnnouncementBubble(UserDefaults &defaults, QWidget *parent)
    : QWidget(parent)
    , m_defaults(defaults)
{
    setObjectName(QStringLiteral("adminAnnouncementBubble"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 8, 16, 8);
    outer->setSpacing(0);
    m_surface = new BubbleSurface(this);
    m_surface->setObjectName(QStringLiteral("adminAnnouncementSurface"));
    // Maximum makes the size hint the upper limit of the width. The surface takes its space first
    // through the stretch of 100, and what it cannot use goes to the two equal stretches, which
    // centre it.
    m_surface->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    outer->addStretch(1);
    outer->addWidget(m_surface, 100);
    outer->addStretch(1);

    auto *row = new QHBoxLayout(m_surface);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(12);
    m_symbol = new QLabel(m_surface);
    m_symbol->setObjectName(QStringLiteral("adminAnnouncementSymbol"));
    // Decoration only: a screen reader goes from the text to the button.
    m_symbol->setAccessibleName(QString());
    m_symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_text = new AnnouncementText(text, m_surface);
    m_text->setObjectName(QStringLiteral("adminAnnouncementText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    QFont callout = m_text->font();
    callout.setPointSizeF(callout.pointSizeF() * 12.0 / 13.0);
    callout.setWeight(QFont::Medium);
    m_text->setFont(callout);
    m_dismiss = new QToolButton(m_surface);
    m_dismiss->setObjectName(QStringLiteral("dismissAdminAnnouncementButton"));
    m_dismiss->setIcon(PelmarIcons::icon(QStringLiteral("xmark")));
    m_dismiss->setIconSize(QSize(11, 11));
    m_dismiss->setAutoRaise(true);
    m_dismiss->setToolTip(QStringLiteral("Dismiss admin announcement"));
    m_dismiss->setAccessibleName(QStringLiteral("Dismiss admin announcement"));
    m_dismiss->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 5px; }"));
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 1);
    row->addWidget(m_dismiss, 0, Qt::AlignVCenter);

    connect(m_dismiss, &QToolButton::clicked, this, &AdminAnnouncementBubble::dismiss);
    // Other code may change the flag too, so the bubble follows the stored value and not only its
    // own button.
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (key == dismissedKey)
            sync();
    });
    sync();
}

// A flag that was never stored counts as not dismissed, so the notice shows until somebody closes
// it.
bool AdminAnnouncementBubble::isDismissed() const
{
    return m_defaults.boolean(dismissedKey).value_or(false);
}

void AdminAnnouncementBubble::dismiss()
{
    m_defaults.setBoolean(dismissedKey, true);
    sync();
}

// Brings symbol, surface and visibility in line with the palette and the stored flag. It can run
// any number of times. The symbol's colour is baked into its pixmap and has to be rebuilt, while
// the surface looks up its colours when it paints and only needs an update.
void AdminAnnouncementBubble::sync()
{
    const QColor accent = accentColor(this);
    m_symbol->setPixmap(tinted(QStringLiteral("person.badge.plus"), accent, 16, devicePixelRatioF()));
    m_surface->update();
    setVisible(!isDismissed());
}

void AdminAnnouncementBubble::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
}

void AdminAnnouncementBubble::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::DynamicPropertyChange)
        sync();
}

} // namespace pelmar
