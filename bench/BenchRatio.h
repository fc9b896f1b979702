// Timing helpers for benchmarks that compare two pieces of work measured in the same run
// and report the ratio themselves, so a figure never depends on the machine alone.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <vector>

namespace pelmar::bench {

// The median of the runs seen so far, in seconds of this thread's processor time, so that
// other work on a busy machine does not count and one lucky or unlucky run does not decide.
class MedianTime
{
public:
    template <class Work>
    void measure(Work &&work)
    {
        const double start = threadSeconds();
        work();
        m_samples.push_back(threadSeconds() - start);
    }
    double seconds() const
    {
        if (m_samples.empty())
            return std::numeric_limits<double>::infinity();
        std::vector<double> sorted = m_samples;
        std::sort(sorted.begin(), sorted.end());
        const size_t middle = sorted.size() / 2;
        return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }

private:
    static double threadSeconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    }

    std::vector<double> m_samples;
};

inline double mebibytesPerSecond(qsizetype bytes, const MedianTime &time)
{
    return double(bytes) / (1024.0 * 1024.0) / time.seconds();
}

} // namespace pelmar::bench
