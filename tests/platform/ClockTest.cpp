// The system clock's sleeps and uptime, and the fake clock that drives timing tests.
#include "platform/FakeClock.h"
#include "platform/SystemClock.h"

#include "common/TestWait.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <cstring>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace pelmar;

namespace {

// Tests the real clock against short waits and the process's own timer descriptors, and the fake
// one by moving its time by hand. The sleeping helpers run up to their first sleep as soon as they
// are called, so a sleeper is registered before the next line of the test. FakeClock::advance()
// then resumes due sleepers before it returns, and their tags or times land in a vector. A stop
// takes another path: it reaches the sleeper through the event loop, so those tests need waitFor
// before they look at the result.
QCoro::Task<void> sleepAndRecord(Clock &clock, std::chrono::nanoseconds duration, std::vector<int> *order, int tag,
                                 StopToken token = {})
{
    co_await clock.sleep(duration, token);
    order->push_back(tag);
}

// The loop has no exit of its own; it ends when sleep throws CancelledError. Each new interval
// counts from the uptime at which the previous sleep resumed.
QCoro::Task<void> everyInterval(Clock &clock, std::chrono::nanoseconds interval, std::vector<double> *seen,
                                StopToken token)
{
    for (;;) {
        co_await clock.sleep(interval, token);
        seen->push_back(std::chrono::duration<double>(clock.uptime()).count());
    }
}

// Waits in real time on the event loop, whatever a FakeClock shows, which gives posted
// cancellations a chance to arrive.
QCoro::Task<void> tick(std::chrono::milliseconds delay)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
}

} // namespace

TEST(PlatformSystemClock, UptimeIsMonotonicAndNowIsTheWallClock)
{
    SystemClock &clock = SystemClock::shared();
    const auto a = clock.uptime();
    const auto b = clock.uptime();
    EXPECT_GT(a, 0ns);
    EXPECT_GE(b, a);
    // The two clocks are read one after the other, so they may differ slightly; one second is the
    // tolerance.
    EXPECT_NEAR(clock.now().unixSeconds(), double(QDateTime::currentMSecsSinceEpoch()) / 1000.0, 1.0);
}

TEST(PlatformSystemClock, SleepsAtLeastTheDuration)
{
    SystemClock &clock = SystemClock::shared();
    const auto start = clock.uptime();
    pelmar::test::waitFor(clock.sleep(20ms));
    EXPECT_GE(clock.uptime() - start, 20ms);
    // Zero and negative durations return without waiting.
    auto zero = clock.sleep(0ns);
    // Ready straight after the call, before any event loop has turned, means that the coroutine
    // never suspended.
    EXPECT_TRUE(zero.isReady());
    auto negative = clock.sleep(-5s);
    EXPECT_TRUE(negative.isReady());
}

TEST(PlatformSystemClock, StopEndsASleepWithCancelledError)
{
    SystemClock &clock = SystemClock::shared();
    StopSource source;
    // An hour is far beyond the 5 s limit of the wait, so the stop alone can end this sleep in
    // time.
    auto sleeping = clock.sleep(1h, source.token());
    QTimer::singleShot(5ms, [&] { source.requestStop(); });
    EXPECT_THROW(pelmar::test::waitFor(std::move(sleeping), 5s), CancelledError);

    // A token already stopped fails at once.
    EXPECT_THROW(pelmar::test::waitFor(clock.sleep(1h, source.token()), 1s), CancelledError);

    // A stop requested from another thread is delivered on the sleeper's thread.
    StopSource other;
    auto crossThread = clock.sleep(1h, other.token());
    // The join completes the stop before waitFor begins, so a stop that comes before the wait must
    // not be lost.
    std::thread([&] { other.requestStop(); }).join();
    EXPECT_THROW(pelmar::test::waitFor(std::move(crossThread), 5s), CancelledError);
}

// Timer descriptors of this process armed on CLOCK_BOOTTIME (clock id 7), which keeps
// counting while the machine is suspended.
static int bootTimeTimerCount()
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // These entries lead to things such as timers that are neither regular files nor directories,
    // and QDir lists those only with the System filter.
    for (const QString &name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        // readlink writes no terminator. The zeroed buffer and the byte held back from it keep the
        // text terminated for strcmp.
        char target[64] = {};
        const QByteArray link = QFile::encodeName(fds.filePath(name));
        if (::readlink(link.constData(), target, sizeof target - 1) < 0 || std::strcmp(target, "anon_inode:[timerfd]") != 0)
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + name);
        // A descriptor closed since the listing, such as the one used to read the directory, fails
        // to open here or at readlink and is not counted.
        if (info.open(QIODevice::ReadOnly) && info.readAll().contains("clockid: 7"))
            ++count;
    }
    return count;
}

TEST(PlatformSystemClock, SleepsOnATimerThatCountsSuspendedTime)
{
    SystemClock &clock = SystemClock::shared();
    // Other parts of the process may already hold such timers, so the test compares against this
    // count rather than zero.
    const int before = bootTimeTimerCount();
    StopSource source;
    auto sleeping = clock.sleep(1h, source.token());
    // The timer is armed inside the call to sleep, before any event loop runs.
    EXPECT_EQ(bootTimeTimerCount(), before + 1);
    source.requestStop();
    EXPECT_THROW(pelmar::test::waitFor(std::move(sleeping), 5s), CancelledError);
    // A cancelled sleep must also give its descriptor back, or each stop would leak one.
    EXPECT_EQ(bootTimeTimerCount(), before);
}

TEST(PlatformSystemClock, ASleepForEverWaitsForItsStop)
{
    SystemClock &clock = SystemClock::shared();
    StopSource source;
    // The uptime is already past zero, so the deadline lies beyond the largest duration.
    auto endless = clock.sleep(std::chrono::nanoseconds::max(), source.token());
    // This is not the maximum itself, so a check for that single value would not cover it, yet the
    // sum with the uptime overflows once the uptime exceeds one second.
    auto almost = clock.sleep(std::chrono::nanoseconds::max() - 1s, source.token());
    // A deadline that wrapped to a negative time would count as past, and the sleep would be ready
    // at once.
    EXPECT_FALSE(endless.isReady());
    EXPECT_FALSE(almost.isReady());
    source.requestStop();
    EXPECT_THROW(pelmar::test::waitFor(std::move(endless), 5s), CancelledError);
    EXPECT_THROW(pelmar::test::waitFor(std::move(almost), 5s), CancelledError);
}

TEST(PlatformFakeClock, AdvanceResumesSleepersInDeadlineOrder)
{
    FakeClock clock(Date::fromSecondsSinceReferenceDate(1000));
    std::vector<int> order;
    auto a = sleepAndRecord(clock, 30s, &order, 3);
    auto b = sleepAndRecord(clock, 10s, &order, 1);
    auto c = sleepAndRecord(clock, 20s, &order, 2);
    auto d = sleepAndRecord(clock, 10s, &order, 11); // same deadline as b, started later
    EXPECT_EQ(clock.sleeperCount(), 4u);
    EXPECT_EQ(clock.nextDeadline(), 10s);

    clock.advance(9s);
    EXPECT_TRUE(order.empty());
    // Time goes from 9 s to 20 s, which passes 10 s (tags 1 and 11, in starting order) and lands
    // exactly on 20 s (tag 2). A deadline equal to the new time counts as reached; the one at 30 s
    // stays.
    clock.advance(11s);
    EXPECT_EQ(order, (std::vector<int>{1, 11, 2}));
    EXPECT_EQ(clock.uptime(), 20s);
    EXPECT_EQ(clock.now(), Date::fromSecondsSinceReferenceDate(1020));
    clock.advance(10s);
    EXPECT_EQ(order, (std::vector<int>{1, 11, 2, 3}));
    EXPECT_EQ(clock.sleeperCount(), 0u);
    // With no sleeper left, the largest duration stands for no deadline.
    EXPECT_EQ(clock.nextDeadline(), std::chrono::nanoseconds::max());
}

TEST(PlatformFakeClock, ALoopSeesEachIntervalAtItsOwnTime)
{
    FakeClock clock;
    StopSource source;
    std::vector<double> seen;
    auto loop = everyInterval(clock, 300s, &seen, source.token());
    // One advance serves the loop three times: it wakes at 300, sleeps again until 600, then 900.
    // The next deadline, 1200, lies beyond 1000. On each wake the uptime reads as the deadline
    // itself, not as the end of the advance.
    clock.advance(1000s);
    EXPECT_EQ(seen, (std::vector<double>{300, 600, 900}));
    EXPECT_EQ(clock.uptime(), 1000s);
    source.requestStop();
    EXPECT_THROW(pelmar::test::waitFor(std::move(loop), 5s), CancelledError);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(PlatformFakeClock, StopCancelsOnlyThatSleeper)
{
    FakeClock clock;
    std::vector<int> order;
    StopSource source;
    auto cancelled = sleepAndRecord(clock, 10s, &order, 1, source.token());
    auto kept = sleepAndRecord(clock, 10s, &order, 2);
    source.requestStop();
    // Cancellation arrives through the event loop, not inside requestStop().
    EXPECT_EQ(clock.sleeperCount(), 2u);
    EXPECT_THROW(pelmar::test::waitFor(std::move(cancelled), 5s), CancelledError);
    // The sleeper with the same deadline but no token stays registered.
    EXPECT_EQ(clock.sleeperCount(), 1u);
    clock.advance(10s);
    EXPECT_EQ(order, (std::vector<int>{2}));

    // A stop that comes after the sleeper already resumed changes nothing.
    StopSource late;
    auto finished = sleepAndRecord(clock, 1s, &order, 3, late.token());
    clock.advance(1s);
    late.requestStop();
    // Lets a cancellation that was wrongly posted for the finished sleeper arrive before the
    // check.
    pelmar::test::waitFor(tick(5ms));
    EXPECT_EQ(order, (std::vector<int>{2, 3}));
}

TEST(PlatformFakeClock, DeadlinesBeyondTheLargestDurationStayAtTheEndOfTime)
{
    FakeClock clock;
    // Moves the uptime off zero, so that adding the largest duration would overflow.
    clock.advance(1s);
    std::vector<int> order;
    StopSource source;
    auto endless = sleepAndRecord(clock, std::chrono::nanoseconds::max(), &order, 1, source.token());
    // The deadline is held at the maximum, which is also the answer when nobody sleeps, so the
    // sleeperCount check below is what tells the two apart.
    EXPECT_EQ(clock.nextDeadline(), std::chrono::nanoseconds::max());
    clock.advance(24h * 365);
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(clock.sleeperCount(), 1u);

    // Advancing past the end of time stops there and resumes whatever waited for it.
    auto later = sleepAndRecord(clock, 1s, &order, 2);
    clock.advance(std::chrono::nanoseconds::max());
    EXPECT_EQ(clock.uptime(), std::chrono::nanoseconds::max());
    // The deadline of tag 2 is one second ahead and that of tag 1 is the end of time, so 2 comes
    // first although it started later.
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST(PlatformFakeClock, SetNowMovesOnlyTheWallClock)
{
    FakeClock clock(Date::fromSecondsSinceReferenceDate(50));
    std::vector<int> order;
    auto sleeper = sleepAndRecord(clock, 5s, &order, 1);
    // Sleepers are due by uptime, so a jump of the wall clock wakes nobody. The later advance adds
    // its 5 s to the new date, giving 10005.
    clock.setNow(Date::fromSecondsSinceReferenceDate(10'000));
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(clock.uptime(), 0s);
    clock.advance(5s);
    EXPECT_EQ(order, (std::vector<int>{1}));
    EXPECT_EQ(clock.now(), Date::fromSecondsSinceReferenceDate(10'005));
}
