#include "common/float_mean.hpp"

namespace vantor {

float sequential_sum(std::span<const float> values)
{
    float sum = -0.0f;
    for (float v : values)
        sum += v;
    return sum;
}

float sequential_mean(std::span<const float> values)
{
    return sequential_sum(values) / static_cast<float>(values.size());
}

}  // namespace vantor
