// A read-only view of one picture plane as the meters read it: `height` rows
// of `width` samples, `stride_bytes` apart. Samples of 8 bits are one byte
// each; samples of 9 to 16 bits are one native 16-bit word each (FFmpeg's
// little-endian formats on this machine), holding values below 2^bit_depth.
// The view owns nothing: the pixels belong to the caller and must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantor::metrics {

struct PlaneView {
    const std::uint8_t* data = nullptr;
    std::ptrdiff_t stride_bytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bit_depth = 8;  // 8, or 9..16 in 16-bit words

    bool wide() const noexcept { return bit_depth > 8; }
    // The largest sample value, 2^bit_depth - 1.
    std::uint32_t peak() const noexcept { return (1u << bit_depth) - 1u; }
    const std::uint8_t* row(std::uint32_t y) const noexcept
    {
        return data + static_cast<std::ptrdiff_t>(y) * stride_bytes;
    }
};

// Whether two planes can be compared: same width, height and bit depth, a
// depth from 8 to 16, and pixels to read.
bool comparable(const PlaneView& a, const PlaneView& b) noexcept;

}  // namespace vantor::metrics
