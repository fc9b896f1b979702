// Updates pane over the UpdateController. The last-check line is read from the updater at
// every redraw and redrawn each minute on the injected clock while the pane lives.
#include "views/settings/UpdatesSettingsView.h"

#include "platform/Clock.h"
#include "views/settings/SettingsPaneContext.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/SettingsForm.h"
#include "views/shell/UpdateController.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace pelmar {

namespace {
// Builds the updates pane and keeps it in step with the update controller. The constructor lays
// out two sections and wires the controls straight to the controller, whose changed signal comes
// back into refresh(), which rereads the toggles and the last check. A coroutine calls the same
// refresh() once a minute, because the elapsed words age even when the controller reports nothing.
// Registration stands apart: its address is validated once at construction, and that result
// decides whether the button or the configuring note is offered.
QString count(qint64 value, const char *unit)
{
    // Only exactly 1 stays singular. Callers leave out a zero remainder, so "0 minutes" is not
    // produced.
    return QStringLiteral("%1 %2%3").arg(value).arg(QLatin1String(unit)).arg(value == 1 ? QString() : QStringLiteral("s"));
}

// Returns the row for placing and hiding, and hands the inner label out through `textLabel` so the
// caller can set its font or palette. The pointer is written unconditionally, so it must not be
// null.
QWidget *iconLabel(const QString &symbol, const QString &text, int iconSize, QWidget *parent, QLabel **textLabel)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *icon = new QLabel(row);
    icon->setPixmap(PelmarIcons::icon(symbol).pixmap(iconSize, iconSize));
    // Pinned to the top so that the icon stays beside the first line when the text wraps.
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto *label = new QLabel(text, row);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    *textLabel = label;
    return row;
}
} // namespace

// Absent, empty, malformed and non-https values all end as nullopt, the one state the button, the
// note and openRegistration() test for.
std::optional<QUrl> UpdatesSettingsView::registrationURL(const std::optional<QString> &buildValue)
{
    if (!buildValue || buildValue->isEmpty())
        return std::nullopt;
    const QUrl url(*buildValue, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// Gives at most the two largest units and cuts off the rest. For 7500 seconds there are 125 whole
// minutes, so 2 hours with 5 left over: "2 hours, 5 minutes".
QString UpdatesSettingsView::elapsedText(Date last, Date now)
{
    // Held below a million years, so that the whole minutes always fit.
    const double elapsed = now.secondsSinceReferenceDate - last.secondsSinceReferenceDate;
    // A last check later than `now`, as after the clock is set back, counts as zero and reads
    // "less than a minute". The cap keeps the conversion to qint64 defined for huge differences.
    const double seconds = elapsed > 0 ? std::min(elapsed, 3.2e13) : 0.0;
    const qint64 minutes = qint64(std::floor(seconds / 60.0));
    if (minutes < 1)
        return QStringLiteral("less than a minute");
    if (minutes < 60)
        return count(minutes, "minute");
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return minutes % 60 ? count(hours, "hour") + QStringLiteral(", ") + count(minutes % 60, "minute") : count(hours, "hour");
    const qint64 days = hours / 24;
    // Minutes are dropped once a day has passed: 1510 minutes make 25 hours, shown as "1 day, 1
    // hour".
    return hours % 24 ? count(days, "day") + QStringLiteral(", ") + count(hours % 24, "hour") : count(days, "day");
}

// The controller and the clock are held by reference, so both must outlive the pane.
UpdatesSettingsView::UpdatesSettingsView(const SettingsPaneContext &context, QWidget *parent)
    : QWidget(parent)
    , m_updates(context.updates)
    , m_clock(context.clock)
    , m_updatesURL(registrationURL(context.updatesURLText))
{
    setObjectName(QStringLiteral("updatesSettingsView"));
    QVBoxLayout *form = makeSettingsForm(this);

    // Software Updates
    QGroupBox *software = addSettingsSection(form, QStringLiteral("Software Updates"), QStringLiteral("softwareUpdatesSection"));
    auto *softwareColumn = new QVBoxLayout(software);
    auto *versionForm = new QFormLayout;
    // Read once here; refresh() leaves the version alone.
    m_version = new QLabel(m_updates.currentVersion(), software);
    m_version->setObjectName(QStringLiteral("installedVersionValue"));
    m_version->setTextFormat(Qt::PlainText);
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    versionForm->addRow(QStringLiteral("Installed version"), m_version);
    softwareColumn->addLayout(versionForm);
    m_automaticChecks = new QCheckBox(QStringLiteral("Automatically check for updates"), software);
    m_automaticChecks->setObjectName(QStringLiteral("automaticChecksToggle"));
    // Connected to clicked, not toggled: clicked comes from the user's action and carries the new
    // state, while setChecked() in refresh() does not emit it. A redraw therefore never writes a
    // setting back.
    connect(m_automaticChecks, &QCheckBox::clicked, &m_updates, &UpdateController::setAutomaticChecksEnabled);
    softwareColumn->addWidget(m_automaticChecks);
    m_automaticDownloads = new QCheckBox(QStringLiteral("Automatically download updates"), software);
    m_automaticDownloads->setObjectName(QStringLiteral("automaticDownloadsToggle"));
    connect(m_automaticDownloads, &QCheckBox::clicked, &m_updates, &UpdateController::setAutomaticDownloadsEnabled);
    softwareColumn->addWidget(m_automaticDownloads);
    auto *checkRow = new QHBoxLayout;
    m_checkNow = new QPushButton(PelmarIcons::icon(QStringLiteral("arrow.triangle.2.circlepath")), QStringLiteral("Check Now"),
                                 software);
    m_checkNow->setObjectName(QStringLiteral("checkNowButton"));
    setProminentStyle(m_checkNow);
    connect(m_checkNow, &QPushButton::clicked, &m_updates, &UpdateController::checkForUpdatesNow);
    checkRow->addWidget(m_checkNow, 0, Qt::AlignVCenter);
    m_lastChecked = new QLabel(software);
    m_lastChecked->setObjectName(QStringLiteral("lastCheckedText"));
    m_lastChecked->setTextFormat(Qt::PlainText);
    setSecondaryStyle(m_lastChecked);
    setRelativeFont(m_lastChecked, SettingsText::caption);
    checkRow->addWidget(m_lastChecked, 0, Qt::AlignVCenter);
    checkRow->addStretch(1);
    softwareColumn->addLayout(checkRow);
    // Pelmar only reads a signed feed and opens the release page; the sentence says so
    // rather than promising a verified download it never makes.
    softwareColumn->addWidget(makeSettingsNote(
        QStringLiteral("Pelmar checks that update information is signed with Pelmar\u2019s key before it shows a new "
                       "version. It never downloads or installs updates itself: the release page opens in your browser."),
        software, QStringLiteral("updatesVerificationNote")));

    // Release Announcements
    QGroupBox *news = addSettingsSection(form, QStringLiteral("Release Announcements"), QStringLiteral("releaseAnnouncementsSection"));
    auto *newsColumn = new QVBoxLayout(news);
    newsColumn->setSpacing(12);
    // Adds 8 pixels above and below to the margins the style supplied, and keeps left and right as
    // they were.
    newsColumn->setContentsMargins(newsColumn->contentsMargins().left(), 8 + newsColumn->contentsMargins().top(),
                                   newsColumn->contentsMargins().right(), 8 + newsColumn->contentsMargins().bottom());
    QLabel *headingText = nullptr;
    QWidget *heading = iconLabel(QStringLiteral("sparkles"), QStringLiteral("Be first to know what\u2019s new"), 18, news, &headingText);
    heading->setObjectName(QStringLiteral("releaseAnnouncementsHeading"));
    setRelativeFont(headingText, SettingsText::title3, QFont::DemiBold);
    newsColumn->addWidget(heading);
    auto *invitation = new QLabel(QStringLiteral("Register for occasional Pelmar product news, new-feature announcements, "
                                                 "and important release updates."),
                                  news);
    invitation->setTextFormat(Qt::PlainText);
    invitation->setWordWrap(true);
    setSecondaryStyle(invitation);
    newsColumn->addWidget(invitation);
    m_register = new QPushButton(PelmarIcons::icon(QStringLiteral("bell.badge.fill")), QStringLiteral("Register for Updates"), news);
    m_register->setObjectName(QStringLiteral("registerForUpdatesButton"));
    setProminentStyle(m_register);
    // Set once, since the address does not change after construction. The button is enabled
    // exactly when the configuring note below is hidden.
    m_register->setEnabled(m_updatesURL.has_value());
    connect(m_register, &QPushButton::clicked, this, &UpdatesSettingsView::openRegistration);
    newsColumn->addWidget(m_register, 0, Qt::AlignLeft);
    m_configuring = makeSettingsNote(QStringLiteral("The TinyEmail signup page is being configured."), news,
                                     QStringLiteral("registrationConfiguringNote"));
    m_configuring->setVisible(!m_updatesURL);
    newsColumn->addWidget(m_configuring);
    QLabel *thanksText = nullptr;
    m_thanks = iconLabel(QStringLiteral("checkmark.circle.fill"),
                         QStringLiteral("Thanks for joining us! Complete the short form in your browser and your Pelmar "
                                        "welcome email will be on its way."),
                         14, news, &thanksText);
    m_thanks->setObjectName(QStringLiteral("registrationThanks"));
    setRelativeFont(thanksText, SettingsText::callout, QFont::Medium);
    QPalette green = thanksText->palette();
    green.setColor(QPalette::WindowText, QColor(0x28, 0xA7, 0x45));
    thanksText->setPalette(green);
    m_thanks->hide();
    newsColumn->addWidget(m_thanks);
    newsColumn->addWidget(makeSettingsNote(QStringLiteral("Registration is optional. You can unsubscribe from any update email."),
                                           news, QStringLiteral("registrationOptionalNote")));
    form->addStretch(1);

    followRelativeFonts(this);
    connect(&m_updates, &UpdateController::changed, this, &UpdatesSettingsView::refresh);
    // The signal reports later changes only, so the first state has to be drawn by hand. Every
    // widget refresh() touches must exist by this point.
    refresh();
    startTask(refreshEveryMinute(m_stop.token()));
}

UpdatesSettingsView::~UpdatesSettingsView()
{
    // The minute loop may still be suspended in its sleep; the request tells it to finish instead
    // of redrawing.
    m_stop.requestStop();
}

// Waits first and redraws afterwards, since the constructor has already drawn once. The token is
// taken by value, so it lives in the coroutine's own frame and not in the view.
QCoro::Task<void> UpdatesSettingsView::refreshEveryMinute(StopToken stop)
{
    // The coroutine can resume after the view is gone. The guarded pointer turns null then, so it
    // must be tested after each wait, before any member is used.
    QPointer<UpdatesSettingsView> self(this);
    Clock &clock = m_clock;
    while (true) {
        auto waiting = clock.sleep(std::chrono::minutes(1), stop);
        co_await waiting;
        if (!self || stop.stopRequested())
            co_return;
        self->refresh();
    }
}

// Safe to repeat at any time: it copies the controller's state into the widgets and stores nothing
// itself.
void UpdatesSettingsView::refresh()
{
    {
        // Keeps setChecked() from emitting toggled for a change the user did not make. The
        // blockers end with this scope, so the boxes signal normally again straight afterwards.
        const QSignalBlocker checks(m_automaticChecks);
        m_automaticChecks->setChecked(m_updates.automaticChecksEnabled());
        const QSignalBlocker downloads(m_automaticDownloads);
        m_automaticDownloads->setChecked(m_updates.automaticDownloadsEnabled());
    }
    // Downloads depend on automatic checks, so switching checks off greys this box. Its tick still
    // shows the controller's value while it is disabled.
    m_automaticDownloads->setEnabled(!m_updates.isPreviewBuild() && m_updates.automaticChecksEnabled()
                                     && m_updates.automaticDownloadsAllowed());
    // Without a recorded check the label is both emptied and hidden, so no stale time remains in
    // it.
    if (const std::optional<Date> last = m_updates.lastCheckDate()) {
        m_lastChecked->setText(QStringLiteral("Last checked ") + elapsedText(*last, m_clock.now()) + QStringLiteral(" ago"));
        m_lastChecked->show();
    } else {
        m_lastChecked->clear();
        m_lastChecked->hide();
    }
}

// Each click opens the page, but the thanks line fades in only on the first one.
void UpdatesSettingsView::openRegistration()
{
    if (!m_updatesURL)
        return;
    QDesktopServices::openUrl(*m_updatesURL);
    // Read before the flag is set, otherwise no click would count as the first.
    const bool first = !m_didOpenRegistration;
    m_didOpenRegistration = true;
    if (!first)
        return;
    // The effect starts at zero opacity and is installed before show(), so the line does not flash
    // fully visible before the fade. The widget takes ownership of the effect.
    auto *fade = new QGraphicsOpacityEffect(m_thanks);
    fade->setOpacity(0.0);
    m_thanks->setGraphicsEffect(fade);
    m_thanks->show();
    auto *animation = new QPropertyAnimation(fade, "opacity", m_thanks);
    animation->setDuration(250);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // The effect goes once the line is in, so later restyles draw it directly.
    connect(animation, &QPropertyAnimation::finished, m_thanks, [thanks = m_thanks] { thanks->setGraphicsEffect(nullptr); });
    // The animation deletes itself when it stops, so no member keeps a pointer to it.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace pelmar
