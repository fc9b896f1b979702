// A clock that moves only when a test moves it: sleepers resume in deadline order as
// time is advanced, so timing rules are tested without waiting.
#pragma once

#include "platform/Clock.h"

#include <QObject>

#include <coroutine>
#include <cstdint>
#include <memory>
#include <vector>

namespace pelmar {

class FakeClock final : public Clock
{
public:
    // Starts at `wallTime` with an uptime of zero.
    explicit FakeClock(Date wallTime = Date::fromSecondsSinceReferenceDate(0));
    ~FakeClock() override;
    FakeClock(const FakeClock &) = delete;
    FakeClock &operator=(const FakeClock &) = delete;

    Date now() const override;
    std::chrono::nanoseconds uptime() const override;
    // Suspends until advance() passes the deadline. A stop resumes the sleeper from the
    // event loop with CancelledError.
    QCoro::Task<void> sleep(std::chrono::nanoseconds duration, StopToken token = {}) override;

    // Moves uptime and wall time forward by `duration`. Every sleeper whose deadline
    // falls inside is resumed synchronously, earliest deadline first (ties in the order
    // they started sleeping), with the clock standing at that sleeper's deadline, so a
    // loop that sleeps again within the span runs once per interval.
    void advance(std::chrono::nanoseconds duration);
    // Sets the wall time only; uptime and sleepers are not affected, as when the user
    // changes the system time.
    void setNow(Date wallTime);
    // Sleepers not yet resumed or cancelled.
    std::size_t sleeperCount() const;
    // The earliest pending deadline as uptime, or nanoseconds::max() when none.
    std::chrono::nanoseconds nextDeadline() const;

private:
    struct Sleeper;
    struct SleepAwaiter;

    void cancelSleeper(const std::shared_ptr<Sleeper> &sleeper);

    Date m_wallTime;
    std::chrono::nanoseconds m_uptime{0};
    std::uint64_t m_nextSequence = 0;
    std::vector<std::shared_ptr<Sleeper>> m_sleepers;
    // Cancellations are posted through this object, which lives on the clock's thread.
    std::unique_ptr<QObject> m_context;
};

} // namespace pelmar
