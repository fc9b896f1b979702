// The test harness's own blocking wait: results, rethrown errors and time-outs.
#include "common/TestWait.h"

#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

using namespace std::chrono_literals;

namespace {
QCoro::Task<int> answerLater()
{
    // Suspending on a timer makes the result arrive through the event loop, not immediately.
    QTimer timer;
    timer.start(10ms);
    co_await timer;
    co_return 42;
}
QCoro::Task<int> failLater()
{
    QTimer timer;
    timer.start(10ms);
    co_await timer;
    // Thrown after resuming, so the task has to carry it to the waiter.
    throw std::runtime_error("boom");
}
QCoro::Task<void> never()
{
    QTimer timer;
    timer.start(10h);
    co_await timer;
}
} // namespace

TEST(HarnessTestWait, ReturnsRethrowsAndTimesOut)
{
    EXPECT_EQ(pelmar::test::waitFor(answerLater()), 42);
    EXPECT_THROW(pelmar::test::waitFor(failLater()), std::runtime_error);
    // The 10 h timer far outlasts the 50 ms limit, so the time-out ends this wait.
    EXPECT_THROW(pelmar::test::waitFor(never(), 50ms), pelmar::test::WaitTimeout);
}
