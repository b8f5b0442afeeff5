#include "pipeline/passes/auto_tune.hpp"

#include <cmath>

#include <fmt/format.h>

#include "common/float_clamp.hpp"
#include "common/float_mean.hpp"

namespace vantor::pipeline {

// Each squared deviation is formed and summed in double precision, and the
// variance rounded to float once, so a long run's sum does not stop taking in
// its terms.
void VarianceSum::add(std::span<const float> map) noexcept
{
    for (float v : map) {
        const double deviation = static_cast<double>(v) - centre_;
        sum_.add(deviation * deviation);
    }
}

float VarianceSum::variance() const noexcept { return sum_.count() == 0 ? 0.0f : sum_.mean(); }

qp::StrengthSettings configured_strength(const ConvertSettings& settings)
{
    return qp::StrengthSettings{
        .strength = settings.strength,
        .adaptive_range = settings.adaptive_range,
        .adaptive = settings.adaptive,
        .temporal = settings.temporal,
        .balanced = settings.balanced,
    };
}

qp::StrengthSettings tuned_settings_from(const MapStats& stats, float variance)
{
    const float mean = stats.mean_d;
    const float max = stats.d_max;

    qp::StrengthSettings tuned;
    tuned.adaptive = true;
    tuned.temporal = true;
    if (max <= 0.0f) {
        // No maps, or nothing ever changed: no spread to measure.
        tuned.strength = 0.3f;
        tuned.adaptive_range = 0.5f;
        return tuned;
    }

    // Below a mean of 1 the relative spread would explode; treat the mean as 1.
    const float cv = std::sqrt(variance) / (mean > 1.0f ? mean : 1.0f);
    const float r = clamp_float(mean / max, 0.0f, 1.0f);
    const float s = clamp_float(r * 0.5f + cv * 0.5f, 0.0f, 1.0f);
    tuned.strength = clamp_float(s * -0.35f + 0.5f, 0.15f, 0.5f);
    tuned.adaptive_range = clamp_float(s * -0.4f + 0.7f, 0.3f, 0.7f);
    return tuned;
}

qp::StrengthSettings tuned_settings(const MapSequence& maps, const MapStats& stats)
{
    if (stats.d_max <= 0.0f)
        return tuned_settings_from(stats, 0.0f);
    VarianceSum variance(stats.mean_d);
    std::span<const float> map;
    for (auto reader = maps.read(); reader->next(map);)
        variance.add(map);
    return tuned_settings_from(stats, variance.variance());
}

std::string auto_tune_line(const qp::StrengthSettings& tuned, float configured_strength,
                           float configured_adaptive_range)
{
    return fmt::format(
        "Auto-tune: strength={:.2f} (was {:.2f}), adaptive_range={:.2f} (was {:.2f})",
        tuned.strength, configured_strength, tuned.adaptive_range, configured_adaptive_range);
}

qp::StrengthSettings tuned_settings(std::span<const float> values, const MapStats& stats)
{
    return tuned_settings(InMemoryMaps(values), stats);
}

}  // namespace vantor::pipeline
