// Time as the program sees it: wall-clock dates, a monotonic uptime that keeps counting
// through suspend, and cancellable sleeps. Injected everywhere timing rules apply.
#pragma once

#include "platform/Async.h"
#include "platform/Date.h"

#include <qcoro/qcorotask.h>

#include <chrono>

namespace pelmar {

class Clock
{
public:
    virtual ~Clock() = default;

    // Wall-clock time.
    virtual Date now() const = 0;
    // Time since an arbitrary fixed start that never goes back and includes time spent
    // suspended, so loops with long intervals fire on time after a laptop wakes.
    virtual std::chrono::nanoseconds uptime() const = 0;
    // Resumes once `duration` of uptime has passed (at once for zero or less). Throws
    // CancelledError when `token` stops first, or is already stopped.
    virtual QCoro::Task<void> sleep(std::chrono::nanoseconds duration, StopToken token = {}) = 0;
};

namespace detail {
// `from` + `duration`, held at the end of time instead of wrapping round, so that a
// sleep "for ever" (nanoseconds::max()) waits for its stop rather than ending at once.
inline std::chrono::nanoseconds deadlineAfter(std::chrono::nanoseconds from, std::chrono::nanoseconds duration)
{
    if (duration > std::chrono::nanoseconds::zero() && from > std::chrono::nanoseconds::max() - duration)
        return std::chrono::nanoseconds::max();
    return from + duration;
}
} // namespace detail

} // namespace pelmar
