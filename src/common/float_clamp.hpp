// The clamp used by every strength, range and offset rule: two comparisons
// only, so a NaN value is neither below nor above and passes through unchanged
// (std::clamp would too, but it also requires lo <= hi, which NaN bounds
// cannot promise).
#pragma once

namespace vantor {

constexpr float clamp_float(float value, float lo, float hi) noexcept
{
    if (value < lo)
        return lo;
    if (value > hi)
        return hi;
    return value;
}

}  // namespace vantor
