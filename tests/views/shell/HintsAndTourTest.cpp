// Hints: keys, the banner's order and dismissals, the reset and the master switch.
// Tour: steps, navigation, Return, skipping and completion, and opening on request.
#include "ShellTestSupport.h"

#include "views/shell/ContextualHintBanner.h"
#include "views/shell/MainWindowRootView.h"
#include "views/shell/OnboardingController.h"
#include "views/shell/PelmarHints.h"
#include "views/shell/ViewEnvironment.h"
#include "views/shell/WelcomeTourView.h"
#include "views/shell/WindowSheet.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// The test fixes the stored spellings: dismissals are looked up in the defaults by these keys, so
// a changed key would bring back a hint that was already dismissed.
TEST(Hints, DismissalKeysAndRawValues)
{
    EXPECT_EQ(PelmarHints::allCases().size(), 17);
    // messageSelection has a key of its own, while accounts gets a common prefix followed by its
    // raw value.
    EXPECT_EQ(PelmarHints::dismissalKey(PelmarHint::messageSelection), QStringLiteral("pelmarDismissedMultiSelectHint"));
    EXPECT_EQ(PelmarHints::dismissalKey(PelmarHint::accounts), QStringLiteral("pelmarDismissedHint.accounts"));
    EXPECT_EQ(PelmarHints::fromRawValue(QStringLiteral("linkedinMessaging")), PelmarHint::linkedinMessaging);
    // The lookup is exact about case, and an unknown value gives an empty optional, not some
    // default hint.
    EXPECT_FALSE(PelmarHints::fromRawValue(QStringLiteral("MessageSelection")).has_value());
    // The round trip also fails if two hints share a raw value, because one of them would come
    // back as the other.
    for (PelmarHint hint : PelmarHints::allCases())
        EXPECT_EQ(PelmarHints::fromRawValue(PelmarHints::rawValue(hint)), hint);
}

// GoogleTest builds a new fixture for each test, so dismissals never carry over. Banners made in a
// test body are destroyed before this store, which therefore outlives them.
class HintBannerTest : public ::testing::Test
{
protected:
    test::ScratchDefaults defaults;

    // Gives an empty string when no hint is shown, so text left in the label cannot be mistaken
    // for a visible title.
    static QString shownTitle(ContextualHintBanner &banner)
    {
        if (!banner.shownHint())
            return {};
        return banner.findChild<QLabel *>(QStringLiteral("hintTitle"))->text();
    }
    static void clickDismiss(ContextualHintBanner &banner)
    {
        QTest::mouseClick(banner.findChild<QToolButton *>(QStringLiteral("hintDismissButton")), Qt::LeftButton);
    }
};

TEST_F(HintBannerTest, SidebarBannerWalksItsHintsAndStaysEmptyAfterRestart)
{
    // The list order is the display order: accounts comes first, and mailboxes only after it is
    // dismissed.
    const QList<PelmarHint> sidebar = {PelmarHint::accounts, PelmarHint::mailboxes};
    {
        // The inner scope destroys this banner, so the second one starts without its widget state
        // and has to find both dismissals in the shared defaults.
        ContextualHintBanner banner(sidebar, *defaults);
        banner.show();
        EXPECT_EQ(shownTitle(banner), QStringLiteral("Account controls"));
        clickDismiss(banner);
        EXPECT_EQ(defaults->boolean(QStringLiteral("pelmarDismissedHint.accounts")), true);
        EXPECT_EQ(shownTitle(banner), QStringLiteral("Your Gmail organization is here"));
        clickDismiss(banner);
        EXPECT_FALSE(banner.shownHint().has_value());
    }
    ContextualHintBanner again(sidebar, *defaults);
    again.show();
    EXPECT_FALSE(again.shownHint().has_value());
    // A banner with nothing left to show must also take no room in its column.
    EXPECT_EQ(again.height(), 0);
}

TEST_F(HintBannerTest, MessageSelectionUsesItsOwnKey)
{
    ContextualHintBanner banner(PelmarHint::messageSelection, *defaults);
    banner.show();
    clickDismiss(banner);
    EXPECT_EQ(defaults->boolean(QStringLiteral("pelmarDismissedMultiSelectHint")), true);
    // Checking that the general key is absent catches a dismissal written under both keys, which
    // the line above would let through.
    EXPECT_FALSE(defaults->contains(QStringLiteral("pelmarDismissedHint.messageSelection")));
}

TEST_F(HintBannerTest, ResetBringsBackTheFirstHintOfAShowingBanner)
{
    ContextualHintBanner banner({PelmarHint::accounts, PelmarHint::mailboxes}, *defaults);
    banner.show();
    clickDismiss(banner);
    // Without this step forward the return to the first title further down would prove nothing.
    ASSERT_EQ(shownTitle(banner), QStringLiteral("Your Gmail organization is here"));
    // Set here so that the last check can show the reset clears hint dismissals and leaves the
    // tour's completion alone.
    defaults->setBoolean(QStringLiteral("pelmarDidCompleteWelcomeTour"), true);

    // The spy counts only signals sent after it is connected, so it has to exist before the reset.
    QSignalSpy resets(&PelmarHintsNotifier::instance(), &PelmarHintsNotifier::didReset);
    PelmarHints::resetDismissedHints(*defaults);
    EXPECT_EQ(resets.count(), 1);
    // The same banner goes back to its first hint without being rebuilt or shown again.
    EXPECT_EQ(shownTitle(banner), QStringLiteral("Account controls"));
    EXPECT_EQ(defaults->boolean(QStringLiteral("pelmarDidCompleteWelcomeTour")), true);
}

TEST_F(HintBannerTest, MasterSwitchEmptiesBannersAndSurvivesAReset)
{
    ContextualHintBanner banner({PelmarHint::search}, *defaults);
    // An empty hint list is valid and shows nothing even while hints are on.
    ContextualHintBanner empty(QList<PelmarHint>{}, *defaults);
    banner.show();
    empty.show();
    EXPECT_FALSE(empty.shownHint().has_value());
    EXPECT_TRUE(banner.shownHint().has_value());

    // The visible banner empties during this call; the test neither shows it again nor runs the
    // event loop.
    PelmarHints::setHintsEnabled(*defaults, false);
    EXPECT_FALSE(banner.shownHint().has_value());
    // A reset forgets dismissals but keeps the stored false, so the banner must stay empty
    // afterwards.
    PelmarHints::resetDismissedHints(*defaults);
    EXPECT_EQ(defaults->boolean(QStringLiteral("pelmarHintsEnabled")), false);
    EXPECT_FALSE(banner.shownHint().has_value());

    // The search hint was never dismissed, so switching hints on is enough to show it again.
    PelmarHints::setHintsEnabled(*defaults, true);
    EXPECT_EQ(shownTitle(banner), QStringLiteral("Search Gmail precisely"));
}

TEST_F(HintBannerTest, TourButtonOpensTheTourThroughTheEnvironmentEvenWhenCompleted)
{
    OnboardingController onboarding(*defaults);
    onboarding.completeTour();
    QWidget root;
    // The banner's constructor takes no controller. It is set on the root widget, and the banner,
    // as a child of that root, has to reach it from there.
    setEnvironmentObject(&root, &onboarding);
    auto *banner = new ContextualHintBanner({PelmarHint::drafts}, *defaults, &root);
    root.show();
    QTest::mouseClick(banner->findChild<QPushButton *>(QStringLiteral("hintTourButton")), Qt::LeftButton);
    // Presented and completed are separate states: a finished tour can still be opened.
    EXPECT_TRUE(onboarding.isTourPresented());
}

// In a sidebar-wide host the message must neither shrink to a few words per line beside
// "Tour" nor be cut off at the bottom.
TEST_F(HintBannerTest, NarrowHostKeepsTheWholeMessageReadable)
{
    // The sidebar's least width and its width in the opening window.
    for (const int hostWidth : {220, 240}) {
        SCOPED_TRACE(hostWidth);
        QWidget host;
        auto *column = new QVBoxLayout(&host);
        // The side margins of 8 each account for the 16 subtracted below: a host of 220 leaves the
        // banner 204, and one of 240 leaves 224.
        column->setContentsMargins(8, 6, 8, 8);
        // The stretch takes the spare height, so the banner gets the height it asks for. Without
        // it, extra room could hide a height that is too small.
        column->addStretch(1);
        auto *banner = new ContextualHintBanner({PelmarHint::accounts}, *defaults, &host);
        column->addWidget(banner);
        host.resize(hostWidth, 500);
        host.show();
        // The geometry checks mean something only once the window is exposed and its layout has
        // been applied.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        host.layout()->activate();

        const auto *title = banner->findChild<QLabel *>(QStringLiteral("hintTitle"));
        const auto *message = banner->findChild<QLabel *>(QStringLiteral("hintMessage"));
        EXPECT_LE(banner->minimumSizeHint().width(), hostWidth - 16);
        // At least 130 of 220 or 150 of 240 must go to the message, so a button beside it cannot
        // squeeze the text into a thin column.
        EXPECT_GE(message->width(), hostWidth - 90);
        // heightForWidth gives the height the wrapped text needs at its present width; anything
        // less would cut off lines.
        EXPECT_GE(message->height(), message->heightForWidth(message->width()));
        EXPECT_GE(title->height(), title->heightForWidth(title->width()));
        // A label tall enough for its text can still reach past the banner's edge, so its
        // rectangle is moved into banner coordinates and must lie wholly inside.
        const QRect inBanner(message->mapTo(banner, QPoint(0, 0)), message->size());
        EXPECT_TRUE(banner->rect().contains(inBanner));
    }
}

// Members are built in declaration order, so the defaults must stay above the controller that is
// constructed from them.
class TourTest : public ::testing::Test
{
protected:
    test::ScratchDefaults defaults;
    OnboardingController onboarding{*defaults};

    static QString text(QWidget &view, const char *name)
    {
        return view.findChild<QLabel *>(QString::fromLatin1(name))->text();
    }
    static QPushButton *button(QWidget &view, const char *name)
    {
        return view.findChild<QPushButton *>(QString::fromLatin1(name));
    }
};

TEST_F(TourTest, FirstStepThenNavigationToTheLastStep)
{
    WelcomeTourView tour(onboarding, *defaults);
    tour.show();
    EXPECT_EQ(tour.size(), QSize(760, 540));
    EXPECT_EQ(text(tour, "tourCounter"), QStringLiteral("Step 1 of 8"));
    EXPECT_EQ(text(tour, "tourTitle"), QStringLiteral("Every email account, one command center"));
    // isHidden reports whether the button itself is hidden, whatever the state of its parents.
    EXPECT_TRUE(button(tour, "tourBackButton")->isHidden());
    EXPECT_EQ(button(tour, "tourPrimaryButton")->text(), QStringLiteral("Next"));

    // Return acts as the primary button on every step.
    for (int i = 0; i < 7; ++i)
        QTest::keyClick(&tour, Qt::Key_Return);
    // Seven presses lead from step 1 to step 8; one more would press the finishing button.
    EXPECT_EQ(text(tour, "tourCounter"), QStringLiteral("Step 8 of 8"));
    EXPECT_EQ(button(tour, "tourPrimaryButton")->text(), QStringLiteral("Start Using Pelmar"));
    EXPECT_FALSE(tour.findChild<QCheckBox *>(QStringLiteral("tourHintsSwitch"))->isHidden());

    QTest::mouseClick(button(tour, "tourBackButton"), Qt::LeftButton);
    // stepIndex counts from zero, so index 6 is the seventh of the eight steps.
    EXPECT_EQ(tour.stepIndex(), 6);
    EXPECT_TRUE(tour.findChild<QCheckBox *>(QStringLiteral("tourHintsSwitch"))->isHidden());

    // Escape does not end the tour; only its own buttons do.
    QTest::keyClick(&tour, Qt::Key_Escape);
    EXPECT_TRUE(tour.isVisible());
    EXPECT_FALSE(onboarding.didCompleteTour());
}

TEST_F(TourTest, LastStepSwitchTurnsHintsOffAndStartRecordsCompletion)
{
    // Presented is set first so that the false expected at the end is a real change made by
    // finishing.
    onboarding.setTourPresented(true);
    WelcomeTourView tour(onboarding, *defaults);
    tour.show();
    for (int i = 0; i < 7; ++i)
        QTest::mouseClick(button(tour, "tourPrimaryButton"), Qt::LeftButton);
    auto *hints = tour.findChild<QCheckBox *>(QStringLiteral("tourHintsSwitch"));
    // Nothing has been stored for the master switch yet, so this also checks that hints are on by
    // default.
    EXPECT_TRUE(hints->isChecked());
    hints->click();
    // The choice is stored on the click itself, before the tour is finished.
    EXPECT_EQ(defaults->boolean(QStringLiteral("pelmarHintsEnabled")), false);

    QTest::mouseClick(button(tour, "tourPrimaryButton"), Qt::LeftButton);
    EXPECT_EQ(defaults->boolean(QStringLiteral("pelmarDidCompleteWelcomeTour")), true);
    EXPECT_FALSE(onboarding.isTourPresented());
}

TEST_F(TourTest, RootPresentsTheTourUntilSkippedAndOnRequestAfterwards)
{
    {
        MainWindowRootView root(onboarding, *defaults, {});
        root.show();
        // With no completion stored, the root opens the tour by itself, possibly on a later turn
        // of the event loop, hence the wait.
        ASSERT_TRUE(QTest::qWaitFor([&] { return root.tourSheet()->isPresented(); }, 5000));
        auto *tour = qobject_cast<WelcomeTourView *>(root.tourSheet()->dialog());
        ASSERT_NE(tour, nullptr);
        EXPECT_EQ(tour->windowModality(), Qt::WindowModal);
        QTest::mouseClick(button(*tour, "tourPrimaryButton"), Qt::LeftButton);
        QTest::mouseClick(button(*tour, "tourPrimaryButton"), Qt::LeftButton);
        // Two clicks have led to the third step, so this skips midway; skipping records completion
        // just as finishing does.
        QTest::mouseClick(tour->findChild<QPushButton *>(QStringLiteral("skipTourButton")), Qt::LeftButton);
        EXPECT_EQ(defaults->boolean(QStringLiteral("pelmarDidCompleteWelcomeTour")), true);
        EXPECT_FALSE(root.tourSheet()->isPresented());
    }
    MainWindowRootView again(onboarding, *defaults, {});
    again.show();
    // Gives the event loop a turn, so that a tour opened late would be noticed by the next check.
    QTest::qWait(0);
    EXPECT_FALSE(again.tourSheet()->isPresented());

    // An explicit request opens the sheet within the call, so no wait is needed here.
    onboarding.setTourPresented(true);
    ASSERT_TRUE(again.tourSheet()->isPresented());
    auto *tour = qobject_cast<WelcomeTourView *>(again.tourSheet()->dialog());
    // The earlier tour was left at index 2; a newly opened one begins at the first step again.
    EXPECT_EQ(tour->stepIndex(), 0);
    EXPECT_EQ(defaults->boolean(QStringLiteral("pelmarDidCompleteWelcomeTour")), true);
}

} // namespace
