// The Updates pane over the update controller and its stored settings: preview-build
// gating, the download toggle that stays off, the last-check line on the fake clock, and
// the registration page (https only, the thank-you line not kept).
#include "SettingsTestSupport.h"
#include "views/reader/DesktopUrlRecorder.h"

#include "views/settings/UpdatesSettingsView.h"
#include "views/shell/SettingsForm.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <qcoro/qcorosignal.h>

using namespace pelmar;

namespace {

// The tests read and write the stored settings directly, under the updater's own key constants, so
// a renamed key needs no change here.
const QString kChecksKey = QString::fromLatin1(SoftwareUpdater::automaticChecksKey);
const QString kLastCheckKey = QString::fromLatin1(SoftwareUpdater::lastCheckDateKey);

// An ASSERT macro cannot be used in a function that returns a value, so a missing widget is
// reported here by name and the caller gets null back.
template <typename T>
T *find(QWidget *pane, const char *name)
{
    auto *widget = pane->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

TEST(UpdatesSettingsView, PreviewBuildReadsOffChangesNothingAndStillShowsTheLastCheck)
{
    // Each round builds its own harness, so nothing stored by the preview round reaches the
    // regular one.
    for (bool preview : {true, false}) {
        SCOPED_TRACE(preview);
        test::SettingsHarness harness(preview);
        // The date is stored as seconds since the reference date. 3 * 3600 + 5 * 60 is 11100
        // seconds before the fake clock's now, which must read as "3 hours, 5 minutes", and as
        // that clock moves only when told to, the text is exact.
        harness.defaults().setDouble(kLastCheckKey, harness.files.clock.now().secondsSinceReferenceDate - 3 * 3600 - 5 * 60);
        auto *pane = harness.show(new UpdatesSettingsView(harness.context()));
        auto *checks = find<QCheckBox>(pane, "automaticChecksToggle");
        auto *downloads = find<QCheckBox>(pane, "automaticDownloadsToggle");
        EXPECT_EQ(find<QLabel>(pane, "installedVersionValue")->text(), QStringLiteral("0.1.0 (57)"));
        // No choice about automatic checks has been stored yet: a regular build then shows the
        // toggle on, a preview build shows it off.
        EXPECT_EQ(checks->isChecked(), !preview);
        EXPECT_FALSE(downloads->isChecked());
        EXPECT_FALSE(downloads->isEnabled()) << "Pelmar never downloads updates itself";
        EXPECT_EQ(find<QLabel>(pane, "lastCheckedText")->text(), QStringLiteral("Last checked 3 hours, 5 minutes ago"));
        EXPECT_TRUE(find<QLabel>(pane, "lastCheckedText")->isVisible());

        test::clickToggle(checks);
        if (preview) {
            EXPECT_FALSE(checks->isChecked()) << "the toggle returns to off";
            // The key must be absent, not merely false: a click in a preview build leaves no
            // stored choice behind.
            EXPECT_FALSE(harness.defaults().contains(kChecksKey));
        } else {
            EXPECT_FALSE(checks->isChecked());
            EXPECT_EQ(harness.defaults().boolean(kChecksKey), false);
            // The second click goes back to on, which shows that the toggle writes its state both
            // ways.
            test::clickToggle(checks);
            EXPECT_EQ(harness.defaults().boolean(kChecksKey), true);
        }
        // Even forced, the download toggle snaps back to off.
        harness.updates->setAutomaticDownloadsEnabled(true);
        EXPECT_FALSE(downloads->isChecked());
        EXPECT_FALSE(harness.updates->automaticDownloadsEnabled());

        auto *checkNow = find<QPushButton>(pane, "checkNowButton");
        EXPECT_TRUE(checkNow->isEnabled());
        // Made after the toggle clicks, so the spy holds only the signals that Check Now itself
        // causes.
        QSignalSpy changed(harness.updates.get(), &UpdateController::changed);
        QTest::mouseClick(checkNow, Qt::LeftButton);
        EXPECT_EQ(harness.updates->isChecking(), !preview);
        EXPECT_EQ(changed.isEmpty(), preview) << "a preview build's Check Now does nothing";
        if (!preview) {
            // This build's feed is not trusted (its verifier refuses); wait for the end.
            QSignalSpy finished(harness.updates.get(), &UpdateController::userCheckFinished);
            // The check is still running at this point, as isChecking() has just shown, so a spy
            // made after the click does not miss its end. Waiting also keeps the harness alive
            // until the check is over.
            EXPECT_TRUE(finished.wait(20000));
        }
    }
}

TEST(UpdatesSettingsView, LastCheckLineAppearsOnlyWithADateAndFollowsTheMinute)
{
    test::SettingsHarness harness;
    auto *pane = harness.show(new UpdatesSettingsView(harness.context()));
    auto *line = find<QLabel>(pane, "lastCheckedText");
    EXPECT_FALSE(line->isVisible());
    // The stored date is 20 seconds old. The first advance makes it 80 seconds, which reads as 1
    // minute, and the second makes it 140, which reads as 2 minutes. The pane is not rebuilt in
    // between, so its own minute loop has to pick up both the new date and the passing time.
    harness.defaults().setDouble(kLastCheckKey, harness.files.clock.now().secondsSinceReferenceDate - 20);
    harness.files.clock.advance(std::chrono::seconds(60));
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), QStringLiteral("Last checked 1 minute ago"));
    harness.files.clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(line->text(), QStringLiteral("Last checked 2 minutes ago"));
    // There is no expectation after this. A loop that outlived the pane would wake during the
    // advance below and touch a deleted widget.
    delete pane;
    // The pane's minute loop ended with it.
    harness.files.clock.advance(std::chrono::minutes(5));
}

TEST(UpdatesSettingsView, ElapsedTimeInWords)
{
    // The start is arbitrary, since only the distance between the two dates matters. Units are
    // rounded down and empty ones left out: 119 seconds is 1 minute, 86399 is 23 hours, 59
    // minutes, and 90000 is 86400 + 3600, so 1 day, 1 hour. A negative distance, as after the
    // clock was set back, reads like zero.
    const Date start = Date::fromSecondsSinceReferenceDate(1000);
    const struct
    {
        double seconds;
        const char *text;
    } cases[] = {
        {-30, "less than a minute"}, {0, "less than a minute"}, {59, "less than a minute"}, {60, "1 minute"},
        {119, "1 minute"},          {3599, "59 minutes"},       {3600, "1 hour"},           {3660, "1 hour, 1 minute"},
        {86399, "23 hours, 59 minutes"}, {86400, "1 day"},      {90000, "1 day, 1 hour"},   {3 * 86400, "3 days"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UpdatesSettingsView::elapsedText(start, start.addingSeconds(c.seconds)), QString::fromLatin1(c.text))
            << c.seconds;
}

// The settings file may hold any number as the last check's date.
TEST(UpdatesSettingsView, AStoredDateOutOfAnyMeaningfulRangeReadsAsTheNearestOne)
{
    const double infinity = std::numeric_limits<double>::infinity();
    // Dates far in the past are pulled up to 1970 and dates far ahead are pulled back to now,
    // infinities included. NaN has no nearest date, so the line stays hidden.
    const struct
    {
        double stored;
        // Days since 1970 shown, -1 for "less than a minute", -2 for no line at all.
        int shown;
    } cases[] = {
        {-1e300, 0}, {-infinity, 0}, {-1e18, 0}, {1e300, -1}, {infinity, -1}, {std::nan(""), -2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        test::SettingsHarness harness;
        harness.defaults().setDouble(kLastCheckKey, c.stored);
        auto *pane = harness.show(new UpdatesSettingsView(harness.context()));
        auto *line = find<QLabel>(pane, "lastCheckedText");
        // Whole days from 1970 to the fake clock's now, rounded down like the pane's own words. It
        // is computed here so that the test does not depend on the clock's starting date.
        const qint64 daysSince1970 = qint64(harness.files.clock.now().unixSeconds() / 86400);
        switch (c.shown) {
        case -2:
            EXPECT_FALSE(line->isVisible());
            break;
        case -1:
            EXPECT_EQ(line->text(), QStringLiteral("Last checked less than a minute ago"));
            break;
        default:
            // Only the start is compared, because hours may follow the days. "day" is also the
            // beginning of "days", so the plural matches too.
            EXPECT_TRUE(line->text().startsWith(QStringLiteral("Last checked %1 day").arg(daysSince1970)))
                << qPrintable(line->text());
        }
    }
    // However far apart the two dates, the words stay whole numbers of days.
    EXPECT_TRUE(UpdatesSettingsView::elapsedText(Date::fromSecondsSinceReferenceDate(-1e300), Date())
                    .contains(QStringLiteral(" days")));
}

TEST(UpdatesSettingsView, OnlyAnHttpsRegistrationPageIsUsed)
{
    const struct
    {
        std::optional<QString> value;
        bool usable;
    } cases[] = {
        {std::nullopt, false},
        {QString(), false},
        {QStringLiteral("not a url with spaces"), false},
        {QStringLiteral("http://news.example.com/join"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("https:///no-host"), false},
        {QStringLiteral("https://news.example.com/join?list=pelmar"), true},
    };
    for (const auto &c : cases) {
        // The placeholder tells a missing value from an empty one in a failure message.
        SCOPED_TRACE(c.value.value_or(QStringLiteral("<none>")).toStdString());
        const auto url = UpdatesSettingsView::registrationURL(c.value);
        EXPECT_EQ(url.has_value(), c.usable);
        if (url) {
            EXPECT_EQ(url->toString(), *c.value);
        }
    }
}

TEST(UpdatesSettingsView, RegistrationButtonWithoutAPage)
{
    // Both schemes are recorded, so the http page would show up in urls if the button opened it
    // after all.
    test::DesktopUrlRecorder browser({QStringLiteral("https"), QStringLiteral("http")});
    // A well-formed address with a host, refused for its scheme alone. The pane treats it like a
    // page that is not set up yet: button off, note shown.
    test::SettingsHarness harness(false, QStringLiteral("http://news.example.com/join"));
    auto *pane = harness.show(new UpdatesSettingsView(harness.context()));
    auto *button = find<QPushButton>(pane, "registerForUpdatesButton");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(find<QLabel>(pane, "registrationConfiguringNote")->isVisible());
    EXPECT_EQ(find<QLabel>(pane, "registrationConfiguringNote")->text(),
              QStringLiteral("The TinyEmail signup page is being configured."));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(browser.urls.isEmpty());
    EXPECT_FALSE(find<QWidget>(pane, "registrationThanks")->isVisible());
}

TEST(UpdatesSettingsView, RegistrationOpensThePageAndThanksUntilThePaneIsMadeAnew)
{
    test::DesktopUrlRecorder browser({QStringLiteral("https"), QStringLiteral("http")});
    test::SettingsHarness harness(false, QStringLiteral("https://news.example.com/join"));
    auto *pane = harness.show(new UpdatesSettingsView(harness.context()));
    auto *button = find<QPushButton>(pane, "registerForUpdatesButton");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(find<QLabel>(pane, "registrationConfiguringNote")->isVisible());
    EXPECT_FALSE(find<QWidget>(pane, "registrationThanks")->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    // The second click must open the page again, so showing the thank-you line does not turn the
    // button off.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(browser.urls, (QList<QUrl>{QUrl(QStringLiteral("https://news.example.com/join")),
                                         QUrl(QStringLiteral("https://news.example.com/join"))}));
    EXPECT_TRUE(pane->didOpenRegistration());
    EXPECT_TRUE(find<QWidget>(pane, "registrationThanks")->isVisible());
    delete pane;
    // The harness, and with it the stored settings, is the same as before. A fresh pane without
    // the thank-you line therefore shows that the fact lives in the pane and is not saved.
    auto *fresh = harness.show(new UpdatesSettingsView(harness.context()));
    EXPECT_FALSE(fresh->didOpenRegistration());
    EXPECT_FALSE(find<QWidget>(fresh, "registrationThanks")->isVisible());
}

// A pane task that ends after its pane is gone never runs its continuation.
TEST(SettingsPaneTasks, ContinuationRunsOnlyWhileThePaneLives)
{
    QAction trigger;
    // The closure is a named local because a coroutine lambda reaches its captures through the
    // closure object, which must outlive the suspended tasks. A temporary would leave them with a
    // dangling reference to trigger.
    auto waitForTrigger = [&trigger]() -> QCoro::Task<int> {
        auto signal = qCoro(&trigger, &QAction::triggered);
        co_await signal;
        co_return 1;
    };
    // The two continuations add different amounts, so the total tells which of them ran: 1 for the
    // living pane, 100 for the closed one, 101 for both.
    int delivered = 0;
    auto *alive = new QWidget;
    auto *closed = new QWidget;
    runPaneTask(alive, waitForTrigger(), [&delivered, alive](int value) { delivered += value; alive->setObjectName(QStringLiteral("done")); });
    runPaneTask(closed, waitForTrigger(), [&delivered, closed](int value) { delivered += 100 * value; closed->setObjectName(QStringLiteral("done")); });
    // The task is still suspended here, so the pane goes away between the start of the wait and
    // its result.
    delete closed;
    // The continuation sets the name after adding to delivered, so once this signal arrives the
    // count is already up to date.
    QSignalSpy done(alive, &QObject::objectNameChanged);
    trigger.trigger();
    // The awaiting coroutines resume from the event loop.
    ASSERT_TRUE(done.wait(20000));
    // Gives a wrongly kept continuation of the closed pane its chance to run before the total is
    // checked.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(alive->objectName(), QStringLiteral("done"));
    delete alive;
}

} // namespace

