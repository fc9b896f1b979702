// Timing helpers for benchmarks that compare two pieces of work measured in the same run
// and report the ratio themselves, so a figure never depends on the machine alone.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>

namespace pelmar::bench {

// The shortest of the runs seen so far, in seconds of this thread's processor time, so
// that other work on a busy machine does not count.
class BestTime
{
public:
    template <class Work>
    void measure(Work &&work)
    {
        const double start = threadSeconds();
        work();
        m_seconds = std::min(m_seconds, threadSeconds() - start);
    }
    double seconds() const { return m_seconds; }

private:
    static double threadSeconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    }

    double m_seconds = std::numeric_limits<double>::infinity();
};

inline double mebibytesPerSecond(qsizetype bytes, const BestTime &time)
{
    return double(bytes) / (1024.0 * 1024.0) / time.seconds();
}

} // namespace pelmar::bench
