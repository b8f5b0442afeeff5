/*
 * Words the line that announces Pass 2, choosing its form by whether the strength is adaptive.
 */
#include "qp/mapper/pass2_banner.hpp"

#include <fmt/format.h>

#include "qp/mapper/roi_list.hpp"

namespace vantor::qp {

std::string pass2_banner(const StrengthSettings& strength, bool temporal_active)
{
    // Each part brings its own leading space, so both together read " +temporal +balanced" and
    // neither leaves a gap before the closing bracket.
    const std::string suffix = fmt::format("{}{}", temporal_active ? " +temporal" : "",
                                           strength.balanced ? " +balanced" : "");
    if (strength.adaptive) {
        const StrengthBounds bounds = strength_bounds(strength.strength, strength.adaptive_range);
        return fmt::format(
            "=== Pass 2: Adaptive Dravel Encoding (center={:.2f}, range={:.2f}..{:.2f}{}) ===",
            strength.strength, bounds.lo, bounds.hi, suffix);
    }
    return fmt::format(
        "=== Pass 2: Dravel-Guided Encoding (strength={:.2f}{}) ===", strength.strength, suffix);
}

}  // namespace vantor::qp
