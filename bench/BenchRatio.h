// Timing helpers for benchmarks that compare two pieces of work measured in the same run
// and report the ratio themselves, so a figure never depends on the machine alone.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace pelmar::bench {

// The shortest of the runs seen so far, in seconds.
class BestTime
{
public:
    template <class Work>
    void measure(Work &&work)
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        m_seconds = std::min(m_seconds, took.count());
    }
    double seconds() const { return m_seconds; }

private:
    double m_seconds = std::numeric_limits<double>::infinity();
};

inline double mebibytesPerSecond(qsizetype bytes, const BestTime &time)
{
    return double(bytes) / (1024.0 * 1024.0) / time.seconds();
}

} // namespace pelmar::bench
