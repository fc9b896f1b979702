// Hints and help pane. The switch follows "pelmarHintsEnabled" wherever it is written; any
// change of it hides the reset confirmation, while building the pane does not count.
#include "views/settings/HelpSettingsView.h"

#include "platform/UserDefaults.h"
#include "views/shell/OnboardingController.h"
#include "views/shell/PelmarHints.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/PelmarTheme.h"
#include "views/shell/SettingsForm.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace pelmar {

// Supplies the help texts and builds the pane around them: the hints switch with its reset button,
// the tour button and a list of guides that fold open. The switch and the stored setting are
// linked in a circle: a click writes the setting, the settings object signals the change, and
// refreshHintsToggle brings the box back in line, which also covers writes made elsewhere. While
// building, the constructor collects the labels and headers that need the accent colour in two
// lists; tint then colours them all, once at the end of construction and again when the palette or
// font changes.
QList<HelpSettingsView::Guide> HelpSettingsView::guides()
{
    // Order counts: the constructor numbers the object names by position and gives the entry at
    // index 0 the Yahoo button, so a guide put in front of the first would receive that button
    // instead.
    QList<Guide> list = {
        {QStringLiteral("Connect an email account"),
         QStringLiteral("envelope.badge"),
         {QStringLiteral("Choose Add Email Account at the bottom of the left sidebar."),
          QStringLiteral("Google and Microsoft accounts continue through the provider\u2019s secure browser sign-in."),
          QStringLiteral("Yahoo requires an app password. Other providers require their IMAP and SMTP settings."),
          QStringLiteral("Right-click a connected account to rename, reconnect, or remove it without affecting mail stored "
                         "by the provider.")}},
        {QStringLiteral("Read and organize mail"),
         QStringLiteral("tray.full"),
         {QStringLiteral("All Inboxes combines connected accounts; selecting an account shows its individual folders."),
          QStringLiteral("Opening a message marks it read. Right-click a message to mark it read or unread without opening it."),
          QStringLiteral("Command-click several messages or Shift-click a range, then archive, label, move, or trash them "
                         "together."),
          QStringLiteral("Use search, provider folders, Gmail labels and categories, or Smart Folders to narrow the list.")}},
        {QStringLiteral("Compose, save, and send"),
         QStringLiteral("square.and.pencil"),
         {QStringLiteral("Use formatting controls for bold, italics, underline, and links; Attach adds files."),
          QStringLiteral("Save Draft\u2014or press Command-S\u2014when you want to finish later. Reopen it from Drafts."),
          QStringLiteral("Undo Send holds a message locally for the delay selected in Settings \u2192 Sending."),
          QStringLiteral("Signatures and logos are configured separately for each email account in Settings \u2192 "
                         "Signatures.")}},
        {QStringLiteral("LinkedIn Messaging Companion"),
         QStringLiteral("link.circle.fill"),
         {QStringLiteral("Open Apps \u2192 LinkedIn Messaging in the sidebar or Command Center."),
          QStringLiteral("Describe the recipient, goal, tone, and useful context; generate and edit the draft in Pelmar."),
          QStringLiteral("Choose Copy & Open LinkedIn, paste into the correct conversation, review, and press Send yourself."),
          QStringLiteral("LinkedIn Notifications groups notification emails. Pelmar never reads, scrapes, or automatically "
                         "sends LinkedIn messages.")}},
        {QStringLiteral("AI and privacy"),
         QStringLiteral("sparkles"),
         {QStringLiteral("Add your own OpenAI API key in Settings \u2192 AI and choose a monthly request limit."),
          QStringLiteral("AI runs only when you request it unless Automatic Triage is enabled."),
          QStringLiteral("Email text needed for the task is sent to OpenAI; attachments are not. Your API key stays in this "
                         "Mac\u2019s Keychain.")}},
        {QStringLiteral("Shortcuts and display"),
         QStringLiteral("command"),
         {QStringLiteral("Press Command-K for the Command Center and Command-F to focus mailbox search."),
          QStringLiteral("Use Option-Up and Option-Down to move through conversations."),
          QStringLiteral("Command-Plus and Command-Minus resize Pelmar text; Command-Zero restores the default size.")}},
        {QStringLiteral("Stay up to date"),
         QStringLiteral("person.crop.circle.badge.checkmark"),
         {QStringLiteral("Settings \u2192 Updates can check now or automatically. When signed release information names "
                         "a newer version, Pelmar shows it and opens its download page in your browser; it never downloads "
                         "or installs updates itself.")}},
        {QStringLiteral("Troubleshooting"),
         QStringLiteral("wrench.and.screwdriver"),
         {QStringLiteral("If an account stops syncing, right-click it and choose Reconnect. Cached mail, drafts, signatures, "
                         "and settings remain intact."),
          QStringLiteral("Use Settings \u2192 Updates to check for a newer release and Settings \u2192 Support to send a "
                         "private support request."),
          QStringLiteral("Never send support your passwords, API keys, app passwords, or authorization codes.")}},
    };
    // Only the lines go through platformShortcutWords; titles and symbol names stay as written.
    // The loops take references because the list is changed in place.
    for (Guide &guide : list) {
        for (QString &line : guide.lines)
            line = platformShortcutWords(line);
    }
    return list;
}

// Static, so the button's handler can use it without capturing the view.
QUrl HelpSettingsView::yahooAppPasswordHelpURL()
{
    return QUrl(QStringLiteral("https://help.yahoo.com/kb/SLN15241.html"));
}

// The order at the end matters: the widgets and both tint lists must be complete before the
// refresh and tint calls, which use them without checking for null.
HelpSettingsView::HelpSettingsView(OnboardingController &onboarding, UserDefaults &defaults, QWidget *parent)
    : QWidget(parent)
    , m_onboarding(onboarding)
    , m_defaults(defaults)
{
    setObjectName(QStringLiteral("helpSettingsView"));
    QVBoxLayout *form = makeSettingsForm(this);

    // Contextual Hints
    QGroupBox *hints = addSettingsSection(form, QStringLiteral("Contextual Hints"), QStringLiteral("contextualHintsSection"));
    auto *hintsColumn = new QVBoxLayout(hints);
    m_hintsEnabled = new QCheckBox(QStringLiteral("Show contextual hints throughout Pelmar"), hints);
    m_hintsEnabled->setObjectName(QStringLiteral("hintsEnabledToggle"));
    // clicked fires for the user's action only, not when refreshHintsToggle calls setChecked, so a
    // setting changed elsewhere is not written back a second time.
    connect(m_hintsEnabled, &QCheckBox::clicked, this, [this](bool on) { PelmarHints::setHintsEnabled(m_defaults, on); });
    hintsColumn->addWidget(m_hintsEnabled);
    hintsColumn->addWidget(makeSettingsNote(
        QStringLiteral("Hints appear where they are useful and can be dismissed individually. Turning them off hides every "
                       "hint without changing your mail or settings."),
        hints, QStringLiteral("hintsNote")));
    auto *resetRow = new QHBoxLayout;
    auto *reset = new QPushButton(PelmarIcons::icon(QStringLiteral("arrow.counterclockwise")), QStringLiteral("Reset All Hints"),
                                  hints);
    reset->setObjectName(QStringLiteral("resetAllHintsButton"));
    // The confirmation is switched on after the reset, so if the reset itself led
    // refreshHintsToggle to hide it, the final state would still be shown.
    connect(reset, &QPushButton::clicked, this, [this] {
        PelmarHints::resetDismissedHints(m_defaults);
        setDidResetHints(true);
    });
    resetRow->addWidget(reset, 0, Qt::AlignVCenter);
    m_resetConfirmation = new QWidget(hints);
    m_resetConfirmation->setObjectName(QStringLiteral("hintsResetConfirmation"));
    auto *confirmationRow = new QHBoxLayout(m_resetConfirmation);
    confirmationRow->setContentsMargins(0, 0, 0, 0);
    confirmationRow->setSpacing(4);
    auto *confirmationIcon = new QLabel(m_resetConfirmation);
    // The label holds only the symbol's name for now; tint reads this property and sets the
    // picture, so a label missing from m_accentIcons would stay blank.
    confirmationIcon->setProperty("pelmarSymbol", QStringLiteral("checkmark.circle.fill"));
    auto *confirmationText = new QLabel(QStringLiteral("Hints reset"), m_resetConfirmation);
    confirmationText->setTextFormat(Qt::PlainText);
    setRelativeFont(confirmationText, SettingsText::caption);
    confirmationRow->addWidget(confirmationIcon);
    confirmationRow->addWidget(confirmationText);
    m_accentIcons.append(confirmationIcon);
    m_accentTinted.append(confirmationText);
    // Hidden to match m_didResetHints, which starts as false; from here on setDidResetHints
    // changes both together.
    m_resetConfirmation->hide();
    resetRow->addWidget(m_resetConfirmation, 0, Qt::AlignVCenter);
    resetRow->addStretch(1);
    hintsColumn->addLayout(resetRow);

    // Start Here
    QGroupBox *start = addSettingsSection(form, QStringLiteral("Start Here"), QStringLiteral("startHereSection"));
    auto *startColumn = new QVBoxLayout(start);
    auto *startText = new QLabel(QStringLiteral("New to Pelmar\u2014or looking for a feature? Take the guided tour, then use "
                                                "the expandable guides below whenever you need a refresher."),
                                 start);
    startText->setTextFormat(Qt::PlainText);
    startText->setWordWrap(true);
    setSecondaryStyle(startText);
    startColumn->addWidget(startText);
    auto *tour = new QPushButton(PelmarIcons::icon(QStringLiteral("rectangle.on.rectangle.angled")),
                                 QStringLiteral("Take the Pelmar Tour"), start);
    tour->setObjectName(QStringLiteral("takeThePelmarTourButton"));
    setProminentStyle(tour);
    // The view only raises the flag on the controller; it opens no window itself.
    connect(tour, &QPushButton::clicked, this, [this] { m_onboarding.setTourPresented(true); });
    startColumn->addWidget(tour, 0, Qt::AlignLeft);

    // Setup and Everyday Use
    QGroupBox *everyday = addSettingsSection(form, QStringLiteral("Setup and Everyday Use"), QStringLiteral("setupAndEverydayUseSection"));
    auto *guidesColumn = new QVBoxLayout(everyday);
    guidesColumn->setSpacing(6);
    const QList<Guide> all = guides();
    // Each guide becomes a header button followed by its own content widget. The headers are not
    // grouped, so opening one leaves the others as they are.
    for (int i = 0; i < all.size(); ++i) {
        const Guide &guide = all[i];
        auto *header = new QToolButton(everyday);
        // The index makes the names unique and pairs them: helpGuideHeader2 opens helpGuide2.
        header->setObjectName(QStringLiteral("helpGuideHeader%1").arg(i));
        header->setText(guide.title);
        header->setIcon(PelmarIcons::icon(guide.symbol));
        header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // The checked state is the open state, so no separate flag is kept for a guide.
        header->setCheckable(true);
        header->setChecked(false);
        header->setAutoRaise(true);
        header->setArrowType(Qt::NoArrow);
        header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        header->setStyleSheet(QStringLiteral("QToolButton { text-align: left; }"));
        setRelativeFont(header, SettingsText::headline, QFont::DemiBold);
        m_accentTinted.append(header);
        guidesColumn->addWidget(header);

        auto *content = new QWidget(everyday);
        content->setObjectName(QStringLiteral("helpGuide%1").arg(i));
        auto *lines = new QVBoxLayout(content);
        lines->setContentsMargins(4 + 22, 8, 0, 4);
        lines->setSpacing(9);
        for (const QString &text : guide.lines) {
            auto *row = new QHBoxLayout;
            row->setSpacing(8);
            auto *mark = new QLabel(content);
            mark->setProperty("pelmarSymbol", QStringLiteral("checkmark.circle"));
            m_accentIcons.append(mark);
            // Aligned to the top so that the mark stays beside the first line when the text wraps
            // over several.
            row->addWidget(mark, 0, Qt::AlignTop);
            auto *line = new QLabel(text, content);
            line->setObjectName(QStringLiteral("helpLine"));
            line->setTextFormat(Qt::PlainText);
            line->setWordWrap(true);
            setSecondaryStyle(line);
            // The stretch gives the text all the width the mark leaves, and the word wrap works
            // within it.
            row->addWidget(line, 1);
            lines->addLayout(row);
        }
        // Index 0 is the guide on connecting an account, the one whose lines mention the Yahoo app
        // password. The button lies inside the content widget and so folds away with it.
        if (i == 0) {
            auto *yahoo = new QPushButton(QStringLiteral("Open Yahoo App-Password Help"), content);
            yahoo->setObjectName(QStringLiteral("openYahooAppPasswordHelpButton"));
            connect(yahoo, &QPushButton::clicked, this, [] { QDesktopServices::openUrl(yahooAppPasswordHelpURL()); });
            lines->addWidget(yahoo, 0, Qt::AlignLeft);
        }
        // Must be hidden by hand: the header starts unchecked and emits toggled only on a change,
        // so nothing else would bring the content in line with it at the start.
        content->hide();
        connect(header, &QToolButton::toggled, content, &QWidget::setVisible);
        guidesColumn->addWidget(content);
    }
    form->addStretch(1);

    followRelativeFonts(this);
    // Read before the first refresh so that the refresh finds no difference. With the setting
    // stored as off, the member's default of true would otherwise make building the pane count as
    // a change.
    m_shownHintsEnabled = PelmarHints::hintsEnabled(m_defaults);
    refreshHintsToggle();
    // Also runs after a click on this pane's own switch, which is how such a click comes to hide
    // the confirmation. Changes to other keys are ignored.
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (key == QLatin1String(PelmarHints::hintsEnabledKey))
            refreshHintsToggle();
    });
    // Comes last because widgets added to the lists after this call would stay uncoloured until
    // the next palette or font change.
    tint();
}

// Compares the stored value with the one last shown. After a reset with hints on, switching them
// off gives false against true: the new value is remembered and "Hints reset" disappears. A write
// of the same value leaves the confirmation standing.
void HelpSettingsView::refreshHintsToggle()
{
    const bool enabled = PelmarHints::hintsEnabled(m_defaults);
    {
        // setChecked emits toggled when the state changes; the blocker keeps this synchronisation
        // silent. Its scope ends before the comparison, so the box signals normally again
        // afterwards.
        const QSignalBlocker blocker(m_hintsEnabled);
        m_hintsEnabled->setChecked(enabled);
    }
    if (enabled != m_shownHintsEnabled) {
        m_shownHintsEnabled = enabled;
        setDidResetHints(false);
    }
}

// The one place that changes the flag after construction, so didResetHints() and the visible label
// cannot drift apart.
void HelpSettingsView::setDidResetHints(bool value)
{
    m_didResetHints = value;
    m_resetConfirmation->setVisible(value);
}

void HelpSettingsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new palette can bring another accent, and a new font another icon size, since tint
    // measures the icons by the font height. tint sets palettes on child widgets and not on this
    // one, so it does not call itself again through this event.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        tint();
}

void HelpSettingsView::tint()
{
    const QColor accent = accentColor(this);
    // as_const keeps the range loop from detaching the implicitly shared list, which would copy it
    // for nothing.
    for (QWidget *widget : std::as_const(m_accentTinted)) {
        // Starting from the widget's own palette leaves its other roles alone. Labels draw their
        // text with WindowText and tool buttons with ButtonText; setting both lets one list hold
        // either kind.
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, accent);
        palette.setColor(QPalette::ButtonText, accent);
        widget->setPalette(palette);
    }
    const int size = fontMetrics().height();
    for (QLabel *icon : std::as_const(m_accentIcons)) {
        // The symbol drawn as a mask in the accent, as a template image is tinted.
        const QPixmap source = PelmarIcons::icon(icon->property("pelmarSymbol").toString()).pixmap(size, size);
        // source.size() counts device pixels, so the ratio has to be carried over: a 32 by 32
        // pixmap with ratio 2 is shown at 16 by 16, but without the ratio it would appear twice as
        // large.
        QPixmap tinted(source.size());
        tinted.setDevicePixelRatio(source.devicePixelRatio());
        // A new QPixmap has undefined contents; it must be cleared or leftovers would show through
        // the mask.
        tinted.fill(Qt::transparent);
        QPainter painter(&tinted);
        painter.drawPixmap(0, 0, source);
        // SourceIn has to come after the symbol is drawn: it keeps the alpha already there and
        // replaces the colour. A fully transparent pixel stays transparent, and a half-opaque edge
        // pixel becomes half-opaque accent, so the outline stays smooth.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), accent);
        // Ended explicitly, as the pixmap should not be shared with the label while a painter is
        // still active on it.
        painter.end();
        icon->setPixmap(tinted);
    }
}

} // namespace pelmar
