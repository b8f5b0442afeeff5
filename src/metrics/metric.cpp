/*
 * Gives each metric its short name and its display label, and tells which metrics this build can
 * measure. metric_named and available_metrics both walk all_metrics, so a metric absent from that
 * list is neither found by name nor offered.
 */
#include "metrics/metric.hpp"

namespace vantor::metrics {

std::string_view metric_name(Metric metric)
{
    switch (metric) {
    case Metric::psnr_y:
        return "psnr";
    case Metric::ssim_y:
        return "ssim";
    case Metric::vmaf:
        return "vmaf";
    case Metric::vmaf_neg:
        return "vmaf-neg";
    }
    return "unknown";
}

std::string_view metric_label(Metric metric)
{
    switch (metric) {
    case Metric::psnr_y:
        return "PSNR-Y";
    case Metric::ssim_y:
        return "SSIM-Y";
    case Metric::vmaf:
        return "VMAF";
    case Metric::vmaf_neg:
        return "VMAF NEG";
    }
    return "unknown";
}

std::optional<Metric> metric_named(std::string_view name)
{
    for (const Metric metric : all_metrics) {
        // The comparison is exact and case-sensitive, and it ignores whether the build can measure
        // the metric.
        if (metric_name(metric) == name)
            return metric;
    }
    return std::nullopt;
}

bool metric_available(Metric metric)
{
#ifdef VANTOR_HAVE_VMAF
    constexpr bool vmaf_built_in = true;
#else
    constexpr bool vmaf_built_in = false;
#endif
    // Only the two VMAF metrics depend on the build flag.
    return (metric != Metric::vmaf && metric != Metric::vmaf_neg) || vmaf_built_in;
}

std::vector<Metric> available_metrics()
{
    std::vector<Metric> metrics;
    for (const Metric metric : all_metrics) {
        if (metric_available(metric))
            metrics.push_back(metric);
    }
    return metrics;
}

}  // namespace vantor::metrics
