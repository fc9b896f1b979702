// Timing helpers for benchmarks that compare two pieces of work measured in the same run
// and report the ratio themselves, so a figure never depends on the machine alone.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace pelmar::bench {

inline double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The value at fraction `q` (0 to 1) of the sorted samples, between neighbours.
inline double quantile(std::vector<double> samples, double q)
{
    if (samples.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::sort(samples.begin(), samples.end());
    const double at = q * double(samples.size() - 1);
    const size_t below = size_t(std::floor(at));
    const size_t above = std::min(below + 1, samples.size() - 1);
    return samples[below] + (samples[above] - samples[below]) * (at - double(below));
}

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
    void add(double seconds) { m_samples.push_back(seconds); }
    double seconds() const
    {
        return m_samples.empty() ? std::numeric_limits<double>::infinity() : quantile(m_samples, 0.5);
    }
    const std::vector<double> &samples() const { return m_samples; }

private:
    std::vector<double> m_samples;
};

inline double mebibytesPerSecond(qsizetype bytes, const MedianTime &time)
{
    return double(bytes) / (1024.0 * 1024.0) / time.seconds();
}

// The processor times of `first` and `second`, run one right after the other: on odd
// rounds `second` runs first, so that neither always finds the caches the other left.
template <class First, class Second>
std::pair<double, double> timed(First &&first, Second &&second, size_t round)
{
    double a = 0;
    double b = 0;
    const auto run = [](auto &work, double &seconds) {
        const double start = threadSeconds();
        work();
        seconds = threadSeconds() - start;
    };
    if (round % 2 == 0) {
        run(first, a);
        run(second, b);
    } else {
        run(second, b);
        run(first, a);
    }
    return {a, b};
}

// A ratio of two timings taken as pairs, one right after the other, so that a change of
// load on a busy machine falls on both halves of a pair alike. The figure is the median of
// the pairs' ratios; the spread is their middle half (25th to 75th percentile), and the
// median's own 95 % confidence interval says how far a rerun's figure may fall from it.
class PairedRatio
{
public:
    void add(double numerator, double denominator)
    {
        m_numerators.add(numerator);
        m_denominators.add(denominator);
        m_ratios.push_back(numerator / denominator);
    }
    void add(std::pair<double, double> pair) { add(pair.first, pair.second); }
    size_t samples() const { return m_ratios.size(); }
    double median() const { return quantile(m_ratios, 0.5); }
    double low() const { return quantile(m_ratios, 0.25); }
    double high() const { return quantile(m_ratios, 0.75); }
    const MedianTime &numerator() const { return m_numerators; }
    const MedianTime &denominator() const { return m_denominators; }

    // The 95 % confidence interval of the median, from the order statistics (which assume
    // nothing of the distribution); empty bounds (NaN) with fewer than 9 pairs.
    std::pair<double, double> medianInterval() const
    {
        const size_t n = m_ratios.size();
        if (n < 9)
            return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
        std::vector<double> sorted = m_ratios;
        std::sort(sorted.begin(), sorted.end());
        const double half = 0.98 * std::sqrt(double(n));
        const auto lower = size_t(std::max(0.0, std::floor(double(n) / 2 - half)));
        const auto upper = std::min(n - 1, size_t(std::ceil(double(n) / 2 + half)));
        return {sorted[lower], sorted[upper]};
    }

    // Whether the median is known well enough: its confidence interval lies within
    // `tolerance` of it on both sides.
    bool settled(double tolerance) const
    {
        const auto [lower, upper] = medianInterval();
        const double middle = median();
        return lower >= middle * (1 - tolerance) && upper <= middle * (1 + tolerance);
    }

    // The counters every ratio benchmark reports under `name`: the median and its spread.
    void report(benchmark::State &state, const std::string &name) const
    {
        state.counters[name] = median();
        state.counters[name + "_p25"] = low();
        state.counters[name + "_p75"] = high();
        const auto [lower, upper] = medianInterval();
        state.counters[name + "_ci_lo"] = lower;
        state.counters[name + "_ci_hi"] = upper;
    }

private:
    MedianTime m_numerators;
    MedianTime m_denominators;
    std::vector<double> m_ratios;
};

// How long a ratio keeps sampling: at least `minimum` rounds, then until every ratio has
// settled within `tolerance`, or `maximum` rounds or `budget` of wall time have passed.
struct Sampling
{
    size_t minimum = 15;
    size_t maximum = 400;
    double tolerance = 0.02;
    std::chrono::seconds budget{60};
};

// Runs `round` (which adds one pair to each of `ratios`) as often as `sampling` asks, and
// reports the number of rounds taken. The benchmark's own loop runs once around it.
inline void sampleUntilSettled(benchmark::State &state, const std::vector<const PairedRatio *> &ratios,
                               const std::function<void(size_t)> &round, Sampling sampling = {})
{
    const auto started = std::chrono::steady_clock::now();
    size_t rounds = 0;
    for (auto _ : state) {
        for (;;) {
            round(rounds++);
            if (rounds >= sampling.maximum || std::chrono::steady_clock::now() - started > sampling.budget)
                break;
            if (rounds >= sampling.minimum
                && std::all_of(ratios.begin(), ratios.end(),
                               [&](const PairedRatio *r) { return r->settled(sampling.tolerance); }))
                break;
        }
    }
    state.counters["samples"] = double(rounds);
    bool settled = true;
    for (const PairedRatio *r : ratios)
        settled = settled && r->settled(sampling.tolerance);
    state.counters["settled"] = settled ? 1 : 0;
}

} // namespace pelmar::bench
