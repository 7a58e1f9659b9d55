// Timing and summary statistics of the benchmark harness.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qzbench {

// Nanoseconds of CLOCK_MONOTONIC, the clock the virtual camera stamps its
// frames with (10 ns ticks of the same clock).
inline int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Median, minimum and maximum of repeated measurements.
struct Summary {
    double median = 0;
    double min = 0;
    double max = 0;
    int count = 0;
};

inline double percentileOfSorted(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    // Nearest rank.
    const double rank = p / 100.0 * static_cast<double>(sorted.size());
    std::size_t index = rank <= 1 ? 0 : static_cast<std::size_t>(rank + 0.999999) - 1;
    if (index >= sorted.size())
        index = sorted.size() - 1;
    return sorted[index];
}

inline Summary summarize(std::vector<double> values)
{
    Summary s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    s.count = static_cast<int>(values.size());
    s.min = values.front();
    s.max = values.back();
    const std::size_t n = values.size();
    s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return s;
}

// p50, p99 and maximum of a sample of latencies.
struct Percentiles {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    std::size_t count = 0;
};

inline Percentiles percentiles(std::vector<double> values)
{
    Percentiles p;
    if (values.empty())
        return p;
    std::sort(values.begin(), values.end());
    p.count = values.size();
    p.p50 = percentileOfSorted(values, 50);
    p.p99 = percentileOfSorted(values, 99);
    p.max = values.back();
    return p;
}

} // namespace qzbench
