// The real clock: the system's wall clock, CLOCK_BOOTTIME for uptime, and sleeps on
// Qt timers of the calling thread.
#pragma once

#include "platform/Clock.h"

namespace pelmar {

class SystemClock final : public Clock
{
public:
    // The one shared instance; the clock holds no state.
    static SystemClock &shared();

    Date now() const override;
    std::chrono::nanoseconds uptime() const override;
    QCoro::Task<void> sleep(std::chrono::nanoseconds duration, StopToken token = {}) override;
};

} // namespace pelmar
