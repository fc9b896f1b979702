// The Hints and help pane over the real settings file: the reset removes exactly the hint
// dismissals and announces itself, the confirmation's life, the switch's default, the
// guides opening on their own, the tour and the Yahoo help page.
#include "SettingsTestSupport.h"
#include "views/reader/DesktopUrlRecorder.h"

#include "views/settings/HelpSettingsView.h"
#include "views/shell/PelmarHints.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// Every key the reset must remove: the sixteen hints by raw value and the message
// selection under its older key.
const QStringList kDismissalKeys = {
    QStringLiteral("pelmarDismissedHint.accounts"),
    QStringLiteral("pelmarDismissedHint.yahooAccountSetup"),
    QStringLiteral("pelmarDismissedHint.imapAccountSetup"),
    QStringLiteral("pelmarDismissedHint.mailboxes"),
    QStringLiteral("pelmarDismissedMultiSelectHint"),
    QStringLiteral("pelmarDismissedHint.search"),
    QStringLiteral("pelmarDismissedHint.messageNavigation"),
    QStringLiteral("pelmarDismissedHint.messageActions"),
    QStringLiteral("pelmarDismissedHint.attachmentsAndLinks"),
    QStringLiteral("pelmarDismissedHint.artificialIntelligence"),
    QStringLiteral("pelmarDismissedHint.composerFormatting"),
    QStringLiteral("pelmarDismissedHint.composerDrafts"),
    QStringLiteral("pelmarDismissedHint.composerAttachments"),
    QStringLiteral("pelmarDismissedHint.drafts"),
    QStringLiteral("pelmarDismissedHint.scheduled"),
    QStringLiteral("pelmarDismissedHint.contacts"),
    QStringLiteral("pelmarDismissedHint.linkedinMessaging"),
};

// Runs the pane over the harness's onboarding object and settings. Keys are written before
// makePane() where the pane has to load them. Afterwards contains() and boolean() answer different
// questions: the first tells whether a key was removed, the second which value survived.
class HelpSettingsViewTest : public ::testing::Test
{
protected:
    HelpSettingsView *makePane() { return harness.show(new HelpSettingsView(harness.onboarding, harness.defaults())); }
    template <typename T>
    T *find(QWidget *pane, const QString &name)
    {
        // findChild searches the whole subtree and returns one match, so the object names used
        // here have to be unique within the pane.
        auto *widget = pane->findChild<T *>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    bool confirmationShown(QWidget *pane)
    {
        // The confirmation has to exist even while it is hidden, as find reports a missing widget
        // as a failure. A true answer also needs the pane itself to be on screen.
        return find<QWidget>(pane, QStringLiteral("hintsResetConfirmation"))->isVisible();
    }

    test::SettingsHarness harness;
};

TEST_F(HelpSettingsViewTest, ResetRemovesEveryDismissalAndLeavesTheSwitchAndTheTour)
{
    // Fixes the length of the list, so that a key dropped from it fails here and doesn't quietly
    // narrow the test.
    ASSERT_EQ(kDismissalKeys.size(), 17);
    for (const QString &key : kDismissalKeys)
        harness.defaults().setBoolean(key, true);
    // The switch and the tour flag are set to values the reset must leave as they are.
    harness.defaults().setBoolean(QStringLiteral("pelmarHintsEnabled"), false);
    harness.defaults().setBoolean(QStringLiteral("pelmarDidCompleteWelcomeTour"), true);
    // Shares the prefix of the dismissals but isn't one of the known hints. It must survive, so
    // the reset has to work from a list of keys and can't erase by prefix.
    harness.defaults().setBoolean(QStringLiteral("pelmarDismissedHint.unknownFutureHint"), true);

    HelpSettingsView *pane = makePane();
    EXPECT_FALSE(find<QCheckBox>(pane, QStringLiteral("hintsEnabledToggle"))->isChecked());
    EXPECT_FALSE(confirmationShown(pane));
    // The notifier is one shared instance, and a spy counts only from its construction on, so it
    // is set up right before the press.
    QSignalSpy announced(&PelmarHintsNotifier::instance(), &PelmarHintsNotifier::didReset);
    QTest::mouseClick(find<QPushButton>(pane, QStringLiteral("resetAllHintsButton")), Qt::LeftButton);

    for (const QString &key : kDismissalKeys)
        EXPECT_FALSE(harness.defaults().contains(key)) << key.toStdString();
    // One signal for the whole reset, not one for each of the 17 keys removed.
    EXPECT_EQ(announced.size(), 1);
    EXPECT_TRUE(confirmationShown(pane));
    EXPECT_EQ(harness.defaults().boolean(QStringLiteral("pelmarHintsEnabled")), false);
    EXPECT_EQ(harness.defaults().boolean(QStringLiteral("pelmarDidCompleteWelcomeTour")), true);
    EXPECT_TRUE(harness.defaults().contains(QStringLiteral("pelmarDismissedHint.unknownFutureHint")));
    // The reset clears dismissals only: hints that were switched off stay off, in the settings and
    // in the box.
    EXPECT_FALSE(find<QCheckBox>(pane, QStringLiteral("hintsEnabledToggle"))->isChecked());

    // A second reset keeps the confirmation and announces again.
    QTest::mouseClick(find<QPushButton>(pane, QStringLiteral("resetAllHintsButton")), Qt::LeftButton);
    // No dismissal is left to remove by now, yet the reset is still announced, which takes the
    // count from 1 to 2.
    EXPECT_EQ(announced.size(), 2);
    EXPECT_TRUE(confirmationShown(pane));
}

TEST_F(HelpSettingsViewTest, SwitchingHintsHidesTheConfirmationForGood)
{
    HelpSettingsView *pane = makePane();
    auto *toggle = find<QCheckBox>(pane, QStringLiteral("hintsEnabledToggle"));
    EXPECT_TRUE(toggle->isChecked()) << "an absent key means hints are on";
    // Showing the default must not store it, or an untouched setting could no longer be told from
    // a chosen one.
    EXPECT_FALSE(harness.defaults().contains(QStringLiteral("pelmarHintsEnabled")));
    QTest::mouseClick(find<QPushButton>(pane, QStringLiteral("resetAllHintsButton")), Qt::LeftButton);
    EXPECT_TRUE(confirmationShown(pane));
    test::clickToggle(toggle);
    EXPECT_EQ(harness.defaults().boolean(QStringLiteral("pelmarHintsEnabled")), false);
    EXPECT_FALSE(confirmationShown(pane));
    // Switching back on must not bring the confirmation back: only another reset shows it.
    test::clickToggle(toggle);
    EXPECT_EQ(harness.defaults().boolean(QStringLiteral("pelmarHintsEnabled")), true);
    EXPECT_FALSE(confirmationShown(pane));
}

TEST_F(HelpSettingsViewTest, SectionsGuidesTourAndYahooHelp)
{
    HelpSettingsView *pane = makePane();
    // Titles are gathered in the order findChildren returns the boxes, and the comparison covers
    // that order as well as the wording.
    QStringList sections;
    for (QGroupBox *box : pane->findChildren<QGroupBox *>())
        sections.append(box->title());
    EXPECT_EQ(sections, (QStringList{QStringLiteral("Contextual Hints"), QStringLiteral("Start Here"),
                                     QStringLiteral("Setup and Everyday Use")}));

    const QList<HelpSettingsView::Guide> guides = HelpSettingsView::guides();
    // Fatal, because guides 1, 2 and 5 are indexed below.
    ASSERT_EQ(guides.size(), 8);
    EXPECT_EQ(guides[1].lines[2], QStringLiteral("Ctrl-click several messages or Shift-click a range, then archive, label, "
                                                 "move, or trash them together."));
    EXPECT_EQ(guides[5].lines[1], QStringLiteral("Use Alt-Up and Alt-Down to move through conversations."));
    EXPECT_EQ(guides[2].lines[2], QStringLiteral("Undo Send holds a message locally for the delay selected in Settings "
                                                 "\u2192 Sending."));
    // The keys named in the guides are Ctrl and Alt; the Mac names must not turn up in any line of
    // any guide.
    for (const auto &guide : guides) {
        for (const QString &line : guide.lines)
            EXPECT_FALSE(line.contains(QStringLiteral("Command-")) || line.contains(QStringLiteral("Option-")));
    }

    // Header and body share an index: helpGuideHeader5 opens helpGuide5. The loops below run over
    // all eight, so a header wired to the wrong body shows up.
    auto guideOpen = [&](int i) { return find<QWidget>(pane, QStringLiteral("helpGuide%1").arg(i))->isVisible(); };
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(guideOpen(i)) << i;
    QTest::mouseClick(find<QToolButton>(pane, QStringLiteral("helpGuideHeader5")), Qt::LeftButton);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(guideOpen(i), i == 5) << i;
    // Guide 5 has to stay open when guide 0 opens: the guides are independent, and opening one
    // doesn't close another.
    QTest::mouseClick(find<QToolButton>(pane, QStringLiteral("helpGuideHeader0")), Qt::LeftButton);
    EXPECT_TRUE(guideOpen(0));
    EXPECT_TRUE(guideOpen(5));

    // Two opened guides have changed the space the content needs, so the layout is settled before
    // the next buttons are pressed.
    test::flushLayouts();
    // Has to exist before the press, since it collects the address the button opens. It is given
    // http as well, so an address without TLS would be caught and fail the scheme check.
    test::DesktopUrlRecorder browser({QStringLiteral("https"), QStringLiteral("http")});
    QTest::mouseClick(find<QPushButton>(pane, QStringLiteral("openYahooAppPasswordHelpButton")), Qt::LeftButton);
    ASSERT_EQ(browser.urls.size(), 1);
    EXPECT_EQ(browser.urls.first().scheme(), QStringLiteral("https"));
    // Only the end of the host is compared, which leaves the subdomain and the page itself open.
    EXPECT_TRUE(browser.urls.first().host().endsWith(QStringLiteral("yahoo.com")));

    EXPECT_FALSE(harness.onboarding.isTourPresented());
    // The pane's only part is to start the tour: whether it is presented is read from the
    // onboarding object the harness shares with it.
    QTest::mouseClick(find<QPushButton>(pane, QStringLiteral("takeThePelmarTourButton")), Qt::LeftButton);
    EXPECT_TRUE(harness.onboarding.isTourPresented());
    EXPECT_TRUE(pane->isVisible()) << "the tour leaves the settings pane where it is";
}

} // namespace
