// Typed access to the rows of a PlaneView, shared by the kernels: one byte
// per sample at 8 bits, one 16-bit word otherwise.
#pragma once

#include <cstdint>

#include "metrics/plane_view.hpp"

namespace vantor::metrics::detail {

template <typename Sample>
const Sample* sample_row(const PlaneView& plane, std::uint32_t y) noexcept
{
    // FFmpeg's planes, and the meters' own copies, start every row at an
    // address aligned for their samples.
    return reinterpret_cast<const Sample*>(plane.row(y));
}

// Calls `kernel.template operator()<Sample>()` with the sample type of `plane`.
template <typename Kernel>
decltype(auto) with_sample_type(const PlaneView& plane, Kernel&& kernel)
{
    if (plane.wide())
        return kernel.template operator()<std::uint16_t>();
    return kernel.template operator()<std::uint8_t>();
}

}  // namespace vantor::metrics::detail
