#pragma once
// The one percentile every benchmark reports: the nearest rank, the smallest sample that has at least
// the fraction q of all samples at or below it (q = 0.5 the median, 0.99 the p99, 1 the maximum).
// NaN for no samples, so a phase that measured nothing cannot print a plausible figure.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace quenvar::bench {

template <typename Samples>
double percentile(Samples samples, double q)
{
    if (samples.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(samples.begin(), samples.end());
    const auto n = std::size_t(samples.size());
    const auto rank = std::size_t(std::clamp(std::ceil(q * double(n)), 1.0, double(n)));
    return double(samples[rank - 1]);
}

inline double median(auto samples) { return percentile(std::move(samples), 0.5); }

} // namespace quenvar::bench
