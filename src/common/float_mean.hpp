// The 32-bit mean used throughout the program: the values are added in index
// order in single precision starting from -0.0, and the sum is divided by the
// count converted to float. An empty list has no mean; callers decide what
// stands in for it.
#pragma once

#include <span>

namespace vantor {

// Sum from -0.0 in index order, in single precision.
float sequential_sum(std::span<const float> values);

// sequential_sum(values) / float(values.size()); 0/0 (NaN) for an empty list.
float sequential_mean(std::span<const float> values);

}  // namespace vantor
