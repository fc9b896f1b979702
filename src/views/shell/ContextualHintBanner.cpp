// Hint banner widget: a 24-point accent tile with the symbol, title and message in caption
// type, then "Tour" and the dismiss cross; accent fill 0.075 and outline 0.15 behind.
#include "views/shell/ContextualHintBanner.h"

#include "platform/UserDefaults.h"
#include "views/shell/OnboardingController.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/PelmarTheme.h"
#include "views/shell/ViewEnvironment.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace pelmar {

namespace {
QFont captionFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 10.0 / 13.0 > 0 ? base.pointSizeF() * 10.0 / 13.0 : 8);
    return font;
}

// The symbol tile: accent at opacity 0.12, corner radius 7, symbol in the accent colour.
class HintIcon : public QLabel
{
public:
    using QLabel::QLabel;
    QString symbolName;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = accentColor(this);
        painter.setPen(Qt::NoPen);
        painter.setBrush(PelmarTheme::withOpacity(accent, 0.12));
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
        const QIcon icon = PelmarIcons::icon(symbolName);
        const QRect symbolRect = rect().adjusted(5, 5, -5, -5);
        QPixmap pixmap = icon.pixmap(symbolRect.size(), devicePixelRatioF());
        // Tint the symbol with the accent, as the callout-weight symbol would be drawn.
        QPainter tint(&pixmap);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(pixmap.rect(), accent);
        tint.end();
        painter.drawPixmap(symbolRect, pixmap);
    }
};
} // namespace

ContextualHintBanner::ContextualHintBanner(PelmarHint hint, UserDefaults &defaults, QWidget *parent)
    : ContextualHintBanner(QList<PelmarHint>{hint}, defaults, parent)
{
}

ContextualHintBanner::ContextualHintBanner(QList<PelmarHint> hints, UserDefaults &defaults, QWidget *parent)
    : QWidget(parent)
    , m_model(std::move(hints), defaults)
    , m_defaults(defaults)
{
    setObjectName(QStringLiteral("contextualHintBanner"));
    setAccessibleName(tr("Hint"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("hintBody"));
    outer->addWidget(m_body);
    // A grid rather than one row: the message runs under "Tour" and the dismiss button, so
    // that in a narrow host (the sidebar) it keeps a readable width.
    auto *grid = new QGridLayout(m_body);
    grid->setContentsMargins(12, 10, 12, 10);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(2);

    auto *icon = new HintIcon(m_body);
    icon->setFixedSize(24, 24);
    m_icon = icon;
    grid->addWidget(m_icon, 0, 0, 2, 1, Qt::AlignTop);

    m_title = new QLabel(m_body);
    m_title->setObjectName(QStringLiteral("hintTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_message = new QLabel(m_body);
    m_message->setObjectName(QStringLiteral("hintMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setForegroundRole(QPalette::PlaceholderText);
    grid->addWidget(m_title, 0, 1);
    grid->addWidget(m_message, 1, 1, 1, 3);
    grid->setColumnStretch(1, 1);
    // Any height beyond what the texts need goes below them, never between title and message.
    grid->setRowStretch(2, 1);

    auto *tour = new QPushButton(tr("Tour"), m_body);
    tour->setObjectName(QStringLiteral("hintTourButton"));
    tour->setFlat(true);
    tour->setCursor(Qt::PointingHandCursor);
    tour->setForegroundRole(QPalette::Link);
    connect(tour, &QPushButton::clicked, this, &ContextualHintBanner::openTour);
    grid->addWidget(tour, 0, 2, Qt::AlignTop);

    auto *dismiss = new QToolButton(m_body);
    dismiss->setObjectName(QStringLiteral("hintDismissButton"));
    dismiss->setAutoRaise(true);
    dismiss->setIcon(PelmarIcons::icon(QStringLiteral("xmark")));
    dismiss->setToolTip(tr("Dismiss this hint"));
    dismiss->setAccessibleName(tr("Dismiss this hint"));
    connect(dismiss, &QToolButton::clicked, this, [this] {
        if (m_shown) {
            m_model.dismiss(*m_shown);
            refresh();
        }
    });
    grid->addWidget(dismiss, 0, 3, Qt::AlignTop);

    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (key == QLatin1String(PelmarHints::hintsEnabledKey))
            refresh();
    });
    connect(&PelmarHintsNotifier::instance(), &PelmarHintsNotifier::didReset, this, [this] {
        // Only a banner showing a hint forgets its own dismissals, as the reset reaches
        // banners that are on screen with content.
        if (m_shown) {
            m_model.handleReset();
            refresh();
        }
    });
    setAttribute(Qt::WA_StyledBackground, false);
    refresh();
}

void ContextualHintBanner::refresh()
{
    m_shown = m_model.visibleHint();
    if (!m_shown) {
        // Empty: nothing drawn and no room taken, whatever the host does with visibility.
        m_body->hide();
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setFixedHeight(0);
        update();
        return;
    }
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    static_cast<HintIcon *>(m_icon)->symbolName = PelmarHints::symbol(*m_shown);
    m_title->setText(PelmarHints::title(*m_shown));
    m_message->setText(PelmarHints::message(*m_shown));
    QFont title = captionFont(font());
    title.setWeight(QFont::DemiBold);
    m_title->setFont(title);
    m_message->setFont(captionFont(font()));
    // "Tour" is a link: caption type in the accent colour.
    if (auto *tour = m_body->findChild<QPushButton *>(QStringLiteral("hintTourButton"))) {
        QPalette palette = tour->palette();
        palette.setColor(QPalette::ButtonText, accentColor(this));
        tour->setPalette(palette);
        tour->setFont(captionFont(font()));
        // The style's least push-button width (80 px) would be most of a sidebar banner;
        // a link needs only its text.
        tour->setFixedWidth(tour->fontMetrics().horizontalAdvance(tour->text()) + 16);
    }
    m_icon->update();
    m_body->show();
    update();
}

void ContextualHintBanner::openTour()
{
    if (auto *onboarding = environmentObject<OnboardingController>(this))
        onboarding->setTourPresented(true);
}

void ContextualHintBanner::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if ((event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) && m_shown)
        refresh();
}

void ContextualHintBanner::paintEvent(QPaintEvent *)
{
    if (!m_shown)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = accentColor(this);
    const QRectF shape = QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375);
    painter.setBrush(PelmarTheme::withOpacity(accent, 0.075));
    painter.setPen(QPen(PelmarTheme::withOpacity(accent, 0.15), 0.75));
    painter.drawRoundedRect(shape, 12, 12);
}

} // namespace pelmar
