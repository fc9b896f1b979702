// Welcome tour layout: brand header, illustration beside the step's texts, and a footer of
// Skip, step dots, Back and the primary button, which answers Return.
#include "views/shell/WelcomeTourView.h"

#include "platform/UserDefaults.h"
#include "views/shell/OnboardingController.h"
#include "views/shell/PelmarBackdrop.h"
#include "views/shell/PelmarBrandMark.h"
#include "views/shell/PelmarHints.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/PelmarTheme.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelmar {

// The table is built on the first call and then kept for the life of the program, so a reference
// to one of its entries stays valid. Its size drives the counter text, the number of dots and the
// point where the primary button ends the tour, so a step can be added or removed here without
// touching that logic.
const QList<WelcomeTourStep> &WelcomeTourView::steps()
{
    // Each entry gives symbol, title, message and tip in the field order of WelcomeTourStep. Keep
    // the entry about hints at the end: showStep shows the hints switch on whichever step is last,
    // not on a particular entry.
    static const QList<WelcomeTourStep> table = {
        {QStringLiteral("tray.2.fill"), QStringLiteral("Every email account, one command center"),
         QStringLiteral("Add Gmail, Google Workspace, Microsoft 365, Outlook, Yahoo, and other IMAP accounts, then move between individual mailboxes or see everything together in All Inboxes."),
         QStringLiteral("Right-click an account to rename, reconnect, or remove it.")},
        {QStringLiteral("server.rack"), QStringLiteral("Connect Yahoo and other mail providers"),
         QStringLiteral("Choose Add Email Account at the bottom of the sidebar. Yahoo users create an app password first. For another provider, enter the secure IMAP settings for incoming mail and SMTP settings for outgoing mail, then choose Test & Add."),
         QStringLiteral("Yahoo\u2019s regular account password will not work. Generic account settings come from your email provider or administrator.")},
        {QStringLiteral("checkmark.square.stack.fill"), QStringLiteral("Manage several messages at once"),
         QStringLiteral("Ctrl+click individual messages or Shift-click a range. Archive, label, mark, move, or trash the whole selection together."),
         QStringLiteral("Pelmar shows the number selected above the message list.")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("Find mail and act without digging"),
         QStringLiteral("Search connected inboxes directly, use filters and smart folders, or press Ctrl+K to open the Pelmar Command Center."),
         QStringLiteral("Use search operators such as from:, is:unread, and has:attachment.")},
        {QStringLiteral("square.and.pencil"), QStringLiteral("Write now\u2014or finish later"),
         QStringLiteral("Compose rich messages, add attachments and signatures, save drafts, schedule delivery, and use Undo Send when you need a moment back."),
         QStringLiteral("Saved messages are available in the Drafts mailbox.")},
        {QStringLiteral("link.circle.fill"), QStringLiteral("Prepare LinkedIn messages without risky automation"),
         QStringLiteral("Open Apps \u2192 LinkedIn Messaging, describe the recipient and goal, and let Pelmar AI prepare an editable draft. Choose Copy & Open LinkedIn, review it, and press Send yourself on LinkedIn."),
         QStringLiteral("LinkedIn Notifications groups LinkedIn email alerts across your connected inboxes; Pelmar never scrapes or controls LinkedIn.")},
        {QStringLiteral("textformat.size"), QStringLiteral("Make Pelmar comfortable for you"),
         QStringLiteral("Choose your accent color, configure AI with your own key, and increase or decrease interface text whenever you need it."),
         QStringLiteral("Press Ctrl+Plus, Ctrl+Minus, or Ctrl+0 to reset text size.")},
        {QStringLiteral("lightbulb.max.fill"), QStringLiteral("Keep helpful hints\u2014or turn them off"),
         QStringLiteral("Pelmar shows short, contextual hints as you discover features. Open Settings \u2192 Hints to turn every hint on or off, reset dismissed hints, or take this tour again."),
         QStringLiteral("Dismiss a single hint with its \u00D7 button; the master switch is always in Settings \u2192 Hints.")},
    };
    return table;
}

// Rounded accent tile (opacity 0.11, radius 28), a 120-point accent circle (0.16) and the
// step's symbol at 62 points in the accent colour.
class WelcomeTourView::Illustration : public QWidget
{
public:
    explicit Illustration(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("tourIllustration"));
        // The width of 245 is also a term in the tip width that showStep works out, so the two
        // must change together.
        setFixedSize(245, 270);
    }
    void setSymbol(const QString &symbol)
    {
        m_symbol = symbol;
        update();
    }
    QString symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The accent is asked for at each paint rather than stored, so a repaint is enough to pick
        // up a new colour.
        const QColor accent = accentColor(this);
        painter.setPen(Qt::NoPen);
        painter.setBrush(PelmarTheme::withOpacity(accent, 0.11));
        painter.drawRoundedRect(QRectF(rect()), 28, 28);
        painter.setBrush(PelmarTheme::withOpacity(accent, 0.16));
        const QPointF centre = QRectF(rect()).center();
        painter.drawEllipse(centre, 60, 60);
        // Requested at the screen's pixel ratio so the symbol stays sharp: at a ratio of 2, 62
        // points become 124 x 124 pixels.
        QPixmap symbol = PelmarIcons::icon(m_symbol).pixmap(QSize(62, 62), devicePixelRatioF());
        QPainter tint(&symbol);
        // SourceIn keeps the symbol's transparency and replaces its colour: the fill lands where
        // the symbol is opaque and leaves the clear parts clear. This second painter has to end
        // before the pixmap is drawn by the first one.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(symbol.rect(), accent);
        tint.end();
        // 31 is half of 62. The tile's centre is at 122.5, 135, so the symbol's corner falls at
        // 91.5, 104 and toRect() rounds it to whole points.
        painter.drawPixmap(QRectF(centre.x() - 31, centre.y() - 31, 62, 62).toRect(), symbol);
    }

private:
    QString m_symbol;
};

// One capsule per step: the current one 22 x 7 in the accent colour, the rest 7 x 7 in the
// secondary colour at opacity 0.25, 6 points apart.
class WelcomeTourView::StepDots : public QWidget
{
public:
    StepDots(int count, QWidget *parent) : QWidget(parent), m_count(count)
    {
        setObjectName(QStringLiteral("tourStepDots"));
        // One wide capsule, count - 1 small ones and as many gaps: 8 steps give 22 + 49 + 42 =
        // 113. The sum does not depend on which step is current, so the footer does not shift as
        // the tour moves.
        setFixedSize(22 + (count - 1) * 7 + (count - 1) * 6, 7);
    }
    // The index is not checked here, because showStep has already clamped it. One outside the
    // count would draw every capsule small.
    void setCurrent(int index)
    {
        m_current = index;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // x is the left edge of the next capsule. With index 2 current, the capsules start at 0,
        // 13 and 26; the third is 22 wide, so the fourth starts at 54 and the eighth ends at 113,
        // the widget's width.
        qreal x = 0;
        for (int i = 0; i < m_count; ++i) {
            const bool current = i == m_current;
            const qreal width = current ? 22 : 7;
            painter.setBrush(current ? accentColor(this)
                                     : PelmarTheme::withOpacity(palette().color(QPalette::PlaceholderText), 0.25));
            painter.drawRoundedRect(QRectF(x, 0, width, 7), 3.5, 3.5);
            x += width + 6;
        }
    }

private:
    int m_count;
    int m_current = 0;
};

namespace {
// A plain QFrame line is drawn in the palette's WindowText colour, so that role is replaced with a
// half-transparent Mid to get a faint rule.
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, PelmarTheme::withOpacity(palette.color(QPalette::Mid), 0.5));
    line->setPalette(palette);
    return line;
}

// Sizes are given as ratios to a 13-point body font, so texts grow with the dialog's font: 22/13
// gives 22 points on a base of 13 and 33 on a base of 19.5. The base must be sized in points,
// since a font sized in pixels reports -1 here.
QFont scaled(const QFont &base, qreal factor, QFont::Weight weight)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}
} // namespace

// Builds every widget once; showStep later only changes their contents and visibility. The
// controller and the defaults are held by reference and must outlive the dialog.
WelcomeTourView::WelcomeTourView(OnboardingController &onboarding, UserDefaults &defaults, QWidget *parent)
    : QDialog(parent)
    , m_onboarding(onboarding)
    , m_defaults(defaults)
{
    setObjectName(QStringLiteral("welcomeTour"));
    setWindowTitle(tr("Welcome to Pelmar"));
    setFixedSize(760, 540);

    auto *backdrop = new PelmarBackdrop(this);
    // The backdrop is in no layout, so it is sized by hand. That works because the fixed size was
    // set just above; before that call rect() would still be the default size.
    backdrop->setGeometry(rect());
    backdrop->lower();

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(24, 24, 24, 24);
    header->addWidget(new PelmarBrandMark(true, this));
    header->addStretch(1);
    auto *quickTour = new QLabel(tr("QUICK TOUR"), this);
    quickTour->setObjectName(QStringLiteral("tourHeaderLabel"));
    QFont quickTourFont = scaled(font(), 10.0 / 13.0, QFont::Bold);
    quickTourFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    quickTour->setFont(quickTourFont);
    quickTour->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(quickTour);
    stack->addLayout(header);
    stack->addWidget(divider(this));

    auto *body = new QHBoxLayout;
    body->setContentsMargins(34, 34, 34, 34);
    body->setSpacing(34);
    m_illustration = new Illustration(this);
    body->addWidget(m_illustration, 0, Qt::AlignVCenter);
    auto *column = new QVBoxLayout;
    column->setSpacing(14);
    // This stretch and its equal at the end of the column centre the texts vertically beside the
    // illustration, however many lines a step needs.
    column->addStretch(1);
    m_counter = new QLabel(this);
    m_counter->setObjectName(QStringLiteral("tourCounter"));
    m_counter->setFont(scaled(font(), 10.0 / 13.0, QFont::DemiBold));
    m_counter->setForegroundRole(QPalette::Link);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("tourTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setFont(scaled(font(), 22.0 / 13.0, QFont::Bold));
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("tourMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(scaled(font(), 15.0 / 13.0, QFont::Normal));
    m_message->setForegroundRole(QPalette::PlaceholderText);

    m_tipBox = new QWidget(this);
    m_tipBox->setObjectName(QStringLiteral("tourTip"));
    // Without this a plain child widget does not paint its Window colour, and the tint set below
    // would not show.
    m_tipBox->setAutoFillBackground(true);
    QPalette tipPalette = m_tipBox->palette();
    tipPalette.setColor(QPalette::Window, PelmarTheme::withOpacity(accentColor(parent), 0.1));
    m_tipBox->setPalette(tipPalette);
    auto *tipRow = new QHBoxLayout(m_tipBox);
    // These insets and the 16-point icon below are terms in showStep's tip width; change them
    // there as well.
    tipRow->setContentsMargins(12, 12, 12, 12);
    auto *tipIcon = new QLabel(m_tipBox);
    tipIcon->setPixmap(PelmarIcons::icon(QStringLiteral("lightbulb.fill")).pixmap(16, 16));
    tipRow->addWidget(tipIcon, 0, Qt::AlignTop);
    m_tip = new QLabel(m_tipBox);
    m_tip->setObjectName(QStringLiteral("tourTipText"));
    m_tip->setTextFormat(Qt::PlainText);
    m_tip->setWordWrap(true);
    m_tip->setFont(scaled(font(), 12.0 / 13.0, QFont::Medium));
    m_tip->setForegroundRole(QPalette::Link);
    tipRow->addWidget(m_tip, 1);

    m_hintsSwitch = new QCheckBox(tr("Show contextual hints"), this);
    m_hintsSwitch->setObjectName(QStringLiteral("tourHintsSwitch"));
    m_hintsSwitch->setFont(scaled(font(), 1.0, QFont::DemiBold));
    // The choice is stored as soon as the box is toggled, so leaving the tour needs no save step.
    // toggled also fires when code changes the box, which is why showStep blocks signals around
    // its own update.
    connect(m_hintsSwitch, &QCheckBox::toggled, this, [this](bool on) {
        PelmarHints::setHintsEnabled(m_defaults, on);
    });

    column->addWidget(m_counter);
    column->addWidget(m_title);
    column->addWidget(m_message);
    column->addWidget(m_tipBox);
    column->addSpacing(4);
    column->addWidget(m_hintsSwitch);
    column->addStretch(1);
    body->addLayout(column, 1);
    stack->addLayout(body, 1);
    stack->addWidget(divider(this));

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(20, 20, 20, 20);
    auto *skip = new QPushButton(tr("Skip Tour"), this);
    skip->setObjectName(QStringLiteral("skipTourButton"));
    skip->setFlat(true);
    // Push buttons in a dialog are auto-default, which lets a focused one take over Return.
    // Turning that off here and on Back leaves Return with the primary button.
    skip->setAutoDefault(false);
    skip->setForegroundRole(QPalette::PlaceholderText);
    // Skipping and finishing take the same path: the controller is told, and this class does not
    // close itself.
    connect(skip, &QPushButton::clicked, this, [this] { m_onboarding.completeTour(); });
    footer->addWidget(skip);
    footer->addStretch(1);
    m_dots = new StepDots(int(steps().size()), this);
    footer->addWidget(m_dots, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    m_back = new QPushButton(tr("Back"), this);
    m_back->setObjectName(QStringLiteral("tourBackButton"));
    m_back->setAutoDefault(false);
    // At the first step Back is hidden, and showStep would clamp -1 to 0 in any case.
    connect(m_back, &QPushButton::clicked, this, [this] { showStep(m_stepIndex - 1); });
    footer->addWidget(m_back);
    m_primary = new QPushButton(this);
    m_primary->setObjectName(QStringLiteral("tourPrimaryButton"));
    m_primary->setDefault(true);
    // Prominent style: filled with the accent, white title.
    QPalette primaryPalette = m_primary->palette();
    primaryPalette.setColor(QPalette::Button, accentColor(parent));
    primaryPalette.setColor(QPalette::ButtonText, Qt::white);
    m_primary->setPalette(primaryPalette);
    // One button serves both roles. With 8 steps, index 6 passes the test (7 < 8) and shows the
    // last step; at index 7 the test fails (8 < 8) and the tour is completed.
    connect(m_primary, &QPushButton::clicked, this, [this] {
        if (m_stepIndex + 1 < steps().size())
            showStep(m_stepIndex + 1);
        else
            m_onboarding.completeTour();
    });
    footer->addWidget(m_primary);
    stack->addLayout(footer);

    // Has to come last, since showStep writes to the illustration, dots, labels, switch and
    // buttons created above.
    showStep(0);
}

// The single place that changes the step, so index, texts, dots and buttons cannot drift apart. An
// index out of range is clamped: with 8 steps, -1 becomes 0 and 8 becomes 7.
void WelcomeTourView::showStep(int index)
{
    const int last = int(steps().size()) - 1;
    m_stepIndex = std::clamp(index, 0, last);
    const WelcomeTourStep &step = steps().at(m_stepIndex);
    m_illustration->setSymbol(step.symbol);
    m_dots->setCurrent(m_stepIndex);
    m_counter->setText(tr("Step %1 of %2").arg(m_stepIndex + 1).arg(steps().size()));
    m_title->setText(step.title);
    m_message->setText(step.message);
    m_tipBox->setVisible(step.tip.has_value());
    // A step without a tip clears the label, so the text of the step before does not linger in the
    // hidden box.
    m_tip->setText(step.tip.value_or(QString()));
    // A wrapped label inside a fixed-size sheet gets no height for its second line unless
    // it asks for it: the text column is the sheet's width less the illustration and insets.
    const int tipWidth = 760 - 2 * 34 - 245 - 34 - 2 * 12 - 16 - 6;
    // Must follow setText, because the height is measured for the new text. The width comes to 760
    // - 68 - 245 - 34 - 24 - 16 - 6 = 367. The minimum is replaced at each step, so a short tip
    // gives back the height a long one needed.
    m_tip->setMinimumHeight(m_tip->heightForWidth(tipWidth));
    const bool isLast = m_stepIndex == last;
    m_hintsSwitch->setVisible(isLast);
    if (isLast) {
        // The stored setting is read again each time the last step appears. With signals blocked,
        // showing it does not run the toggled handler and write the same value back.
        const QSignalBlocker block(m_hintsSwitch);
        m_hintsSwitch->setChecked(PelmarHints::hintsEnabled(m_defaults));
    }
    m_back->setVisible(m_stepIndex > 0);
    m_primary->setText(isLast ? tr("Start Using Pelmar") : tr("Next"));
    m_primary->setDefault(true);
}

// QDialog sends Escape here, and the empty body swallows it. done() is not overridden, so the code
// that presents the dialog can still end it.
void WelcomeTourView::reject()
{
}

// QDialog's own handler is not called, and ignoring the event makes Qt keep the window open.
void WelcomeTourView::closeEvent(QCloseEvent *event)
{
    event->ignore();
}

} // namespace pelmar
