/*
 * Compares two rate-quality curves and returns the average rate change of the test curve in
 * percent. log_curve first checks and sorts each set of points, and the first failure is returned
 * as the error. The shared quality range is then found, both curves are integrated over it, and
 * the difference in area becomes a mean log ratio.
 */
#include "quality/bd_rate.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "quality/pchip.hpp"

namespace vantor::quality {

namespace {

// One curve as log-rate over strictly increasing quality.
struct LogCurve {
    std::vector<double> quality;
    std::vector<double> log_rate;
};

Result<LogCurve> log_curve(std::span<const RatePoint> points, const char* name)
{
    if (points.size() < kMinCurvePoints)
        return Error(fmt::format("The {} curve has {} points; at least {} are needed", name,
                                 points.size(), kMinCurvePoints));
    std::vector<RatePoint> sorted(points.begin(), points.end());
    // These checks come before the sort and the logarithm: a NaN quality would break the ordering
    // std::sort relies on, and log needs a rate above 0.
    for (const RatePoint& p : sorted) {
        if (!std::isfinite(p.rate) || !std::isfinite(p.quality))
            return Error(fmt::format("The {} curve has a value that is not finite", name));
        if (!(p.rate > 0.0))
            return Error(
                fmt::format("The {} curve has a rate of {} (must be above 0)", name, p.rate));
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const RatePoint& a, const RatePoint& b) { return a.quality < b.quality; });
    LogCurve curve;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        // After sorting, equal qualities are neighbours, so comparing adjacent points finds every
        // duplicate.
        if (i > 0 && !(sorted[i].quality > sorted[i - 1].quality))
            return Error(
                fmt::format("The {} curve has two points of quality {}", name, sorted[i].quality));
        curve.quality.push_back(sorted[i].quality);
        curve.log_rate.push_back(std::log(sorted[i].rate));
    }
    return curve;
}

}  // namespace

Result<double> bd_rate_percent(std::span<const RatePoint> anchor, std::span<const RatePoint> test)
{
    Result<LogCurve> a = log_curve(anchor, "anchor");
    if (!a)
        return std::move(a).error();
    Result<LogCurve> t = log_curve(test, "test");
    if (!t)
        return std::move(t).error();

    // Ranges 30..40 and 32..42 share 32..40. Ranges that only touch are rejected as well, since
    // high - low is a divisor below.
    const double low = std::max(a->quality.front(), t->quality.front());
    const double high = std::min(a->quality.back(), t->quality.back());
    if (!(high > low))
        return Error(fmt::format("The quality ranges do not overlap (anchor {}..{}, test {}..{})",
                                 a->quality.front(), a->quality.back(), t->quality.front(),
                                 t->quality.back()));

    // Slopes use all points of a curve, so those outside the shared range still shape it near the
    // ends.
    const std::vector<double> a_slopes = pchip_slopes(a->quality, a->log_rate);
    const std::vector<double> t_slopes = pchip_slopes(t->quality, t->log_rate);
    const double a_area = pchip_integral(a->quality, a->log_rate, a_slopes, low, high);
    const double t_area = pchip_integral(t->quality, t->log_rate, t_slopes, low, high);
    const double mean_log_difference = (t_area - a_area) / (high - low);
    // Undoes the natural logarithm: a test curve at half the anchor's rate throughout has a mean
    // difference of ln 0.5, which gives -50.
    return (std::exp(mean_log_difference) - 1.0) * 100.0;
}

}  // namespace vantor::quality
