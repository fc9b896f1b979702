// A window's start tasks: each starts once while running, all end together when stopped,
// and a later start runs them afresh.
#include "common/TestWait.h"
#include "platform/FakeClock.h"
#include "views/shell/StartTaskRunner.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// started counts entries into the loop, passes counts sleeps that ran to their end, and cancelled
// counts exits through cancellation.
struct LoopCounters
{
    int started = 0;
    int cancelled = 0;
    int passes = 0;
};

// The clock and counters are taken by reference and used after each suspension, so both must
// outlive the coroutine.
QCoro::Task<void> loop(FakeClock &clock, LoopCounters &counters, StopToken stop)
{
    ++counters.started;
    try {
        while (true) {
            auto sleeping = clock.sleep(std::chrono::seconds(30), stop);
            co_await sleeping;
            // Reached only when the sleep runs its full time; a stopped sleep throws instead, so
            // passes stays unchanged.
            ++counters.passes;
        }
    } catch (const CancelledError &) {
        // Counted first and then rethrown, so whoever awaits the task still sees it end as
        // cancelled.
        ++counters.cancelled;
        throw;
    }
}

TEST(StartTaskRunner, StartsOnceStopsTogetherAndRestarts)
{
    FakeClock clock;
    LoopCounters a;
    LoopCounters b;
    StartTaskRunner runner({{QStringLiteral("a"), [&](StopToken stop) { return loop(clock, a, stop); }},
                            {QStringLiteral("b"), [&](StopToken stop) { return loop(clock, b, stop); }}});
    runner.start();
    // The second start finds the tasks running and must leave them alone, so both counts stay at
    // 1.
    runner.start();
    EXPECT_EQ(a.started, 1);
    EXPECT_EQ(b.started, 1);
    // Moves the fake clock by exactly one sleep, which gives one pass without any real waiting.
    clock.advance(std::chrono::seconds(30));
    EXPECT_EQ(a.passes, 1);

    runner.stop();
    EXPECT_FALSE(runner.isRunning());
    // The runner reports itself stopped at once, but the coroutines may see the cancellation
    // later, so the test waits for both.
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.cancelled == 1 && b.cancelled == 1; }, 20000));
    // Sixty seconds would add up to two passes if the loop were still alive; the count must stay
    // at 1.
    clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(a.passes, 1);

    runner.start();
    // The counters are not reset between runs, so one start before the stop and one after make 2.
    EXPECT_EQ(a.started, 2);
    runner.stop();
}

} // namespace

#include "ShellTestSupport.h"
#include "views/shell/MainWindowRootView.h"
#include "views/shell/OnboardingController.h"

namespace {

// What a root under test needs: the tour completed and one looping task on a fake clock.
struct RootSetup
{
    FakeClock clock;
    LoopCounters counters;
    test::ScratchDefaults defaults;
    // The value is always true; the member exists so that its initialiser runs between those of
    // defaults and onboarding.
    const bool tourCompleted = completeTour(*defaults); // before the controller reads it
    OnboardingController onboarding{*defaults};
    // The lambda captures this, so a copied or moved RootSetup would still run its loop on the
    // first object's clock and counters.
    QList<StartTask> tasks = {{QStringLiteral("loop"), [this](StopToken stop) { return loop(clock, counters, stop); }}};

    static bool completeTour(UserDefaults &values)
    {
        values.setBoolean(QStringLiteral("pelmarDidCompleteWelcomeTour"), true);
        return true;
    }
};

TEST(MainWindowRoot, RunsItsTasksWhileOnScreenAndCancelsThemWhenClosed)
{
    RootSetup setup;
    // The names bind by position to the members of RootSetup, so adding or reordering a member
    // there means changing every such line.
    auto &[clock, counters, defaults, tourCompleted, onboarding, tasks] = setup;
    {
        MainWindowRootView root(onboarding, *defaults, tasks);
        // Building the root starts nothing; showing it does.
        EXPECT_EQ(counters.started, 0);
        root.show();
        EXPECT_EQ(counters.started, 1);
        // Minimising and restoring shows the window again, which must not start a second copy of
        // the task.
        root.showMinimized();
        root.showNormal();
        EXPECT_EQ(counters.started, 1);
        EXPECT_GE(root.minimumWidth(), 980);
        EXPECT_GE(root.minimumHeight(), 620);
    }
    // Leaving the scope destroyed the root without a call to stopTasks, so its destruction alone
    // has to cancel the loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return counters.cancelled == 1; }, 20000));

    // A new window starts its own copy afresh.
    MainWindowRootView reopened(onboarding, *defaults, tasks);
    reopened.show();
    EXPECT_EQ(counters.started, 2);
    reopened.stopTasks();
    // The wait lets the loop end while the clock and counters it refers to still exist.
    ASSERT_TRUE(QTest::qWaitFor([&] { return counters.cancelled == 2; }, 20000));
}

} // namespace

#include "views/shell/Alerts.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

namespace {

// There is no suspension point, and QCoro tasks start eagerly, so both values are already changed
// when the call returns.
QCoro::Task<void> finishChecking(bool &checking, std::optional<QString> &error)
{
    checking = false;
    error = QStringLiteral("The saved Pelmar account could not be read.");
    co_return;
}

TEST(MainWindowRoot, AccountErrorsShowOnceTheAccountIsNoLongerBeingChecked)
{
    test::ScratchDefaults defaults;
    defaults->setBoolean(QStringLiteral("pelmarDidCompleteWelcomeTour"), true);
    OnboardingController onboarding(*defaults);
    MainWindowRootView root(onboarding, *defaults, {});
    bool checking = true;
    // An error exists while checking is still true, so the root has to hold the alert back.
    std::optional<QString> error = QStringLiteral("early");
    int bootstraps = 0;
    // The hooks are, in order, the start-up check, reading the error, asking whether checking goes
    // on, and clearing the error.
    root.setAccountHooks({[&] {
                              ++bootstraps;
                              return finishChecking(checking, error);
                          },
                          [&] { return error; }, [&] { return checking; }, [&] { error.reset(); }});
    EXPECT_EQ(root.accountAlert()->box(), nullptr); // still checking

    root.show();
    EXPECT_EQ(bootstraps, 1);
    // By now checking is false and the early text has been replaced, so the root may show the
    // newer error.
    root.accountStateChanged();
    QMessageBox *box = root.accountAlert()->box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Pelmar Account"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("The saved Pelmar account could not be read."));
    // Accepting the box runs the clearing hook, which empties error, and the alert then lets go of
    // its box.
    QTest::mouseClick(box->findChild<QPushButton *>(QStringLiteral("oKButton")), Qt::LeftButton);
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(root.accountAlert()->box(), nullptr);
}

} // namespace

namespace {

QCoro::Task<void> countBootstrap(int &bootstraps)
{
    ++bootstraps;
    co_return;
}

// A main window's content paints its first frame before any start-up work: held, the
// root starts its tasks and the account check on the turn after the content has painted,
// once, and a window never painted still starts them after the deadline.
TEST(MainWindowRoot, AHeldStartWaitsForTheContentsFirstFrame)
{
    RootSetup setup;
    auto &[clock, counters, defaults, tourCompleted, onboarding, tasks] = setup;
    MainWindowRootView root(onboarding, *defaults, tasks);
    int bootstraps = 0;
    // No error and no check in progress, so no account alert gets in the way and only the
    // bootstrap count matters.
    root.setAccountHooks({[&] { return countBootstrap(bootstraps); }, [] { return std::optional<QString>(); },
                          [] { return false; }, [] {}});
    QSignalSpy starting(&root, &MainWindowRootView::startingWork);
    // The hold has to be set before show, which would otherwise start the tasks straight away.
    root.holdStartUntilContentPainted();
    root.show();
    EXPECT_TRUE(root.isStartHeld());
    EXPECT_EQ(counters.started, 0);
    EXPECT_EQ(bootstraps, 0);

    // The paint only schedules the start; the wait below runs the event loop until the work
    // begins.
    root.contentPainted();
    EXPECT_EQ(counters.started, 0); // not inside the paint
    ASSERT_TRUE(starting.wait(20000));
    EXPECT_EQ(counters.started, 1);
    EXPECT_EQ(bootstraps, 1);
    EXPECT_FALSE(root.isStartHeld());
    // A further paint and a further show must both find the work already started.
    root.contentPainted();
    root.showMinimized();
    root.showNormal();
    EXPECT_EQ(counters.started, 1);
    EXPECT_EQ(starting.count(), 1);
    root.stopTasks();
    ASSERT_TRUE(QTest::qWaitFor([&] { return counters.cancelled == 1; }, 20000));
}

TEST(MainWindowRoot, AHeldStartGoesAheadAfterTheDeadlineAndNotAfterAClose)
{
    RootSetup setup;
    auto &[clock, counters, defaults, tourCompleted, onboarding, tasks] = setup;

    // Closed before its first frame: nothing starts, not even when a late paint comes in.
    {
        MainWindowRootView closed(onboarding, *defaults, tasks);
        closed.holdStartUntilContentPainted();
        closed.show();
        // Stopping also ends the hold, so the paint reported next has nothing left to release.
        closed.stopTasks();
        EXPECT_FALSE(closed.isStartHeld());
        closed.contentPainted();
        QSignalSpy starting(&closed, &MainWindowRootView::startingWork);
        // A start would come on a later turn, so the event loop runs for 100 ms and the wait must
        // time out.
        EXPECT_FALSE(starting.wait(100));
        EXPECT_EQ(counters.started, 0);
    }

    MainWindowRootView root(onboarding, *defaults, tasks);
    root.holdStartUntilContentPainted();
    // No paint is reported by this test, so the shortened deadline of 50 ms is what starts the
    // work.
    root.setStartDeadline(std::chrono::milliseconds(50));
    QSignalSpy starting(&root, &MainWindowRootView::startingWork);
    root.show();
    EXPECT_EQ(counters.started, 0);
    ASSERT_TRUE(starting.wait(20000));
    // The closed window added nothing to the shared counters, so this one start makes exactly 1.
    EXPECT_EQ(counters.started, 1);
    root.stopTasks();
    ASSERT_TRUE(QTest::qWaitFor([&] { return counters.cancelled == 1; }, 20000));
}

} // namespace
