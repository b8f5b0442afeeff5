// The colour scale of the heat pictures: viridis, 256 steps from dark purple
// through blue and green to yellow. It is perceptually uniform (equal steps
// of d look like equal steps of colour), its lightness rises monotonically
// (the picture still reads correctly in grey or when printed) and it stays
// readable for the common forms of colour blindness; rainbow-like scales show
// edges that are not in the data. Table from matplotlib's viridis (public
// domain, CC0), rounded to 8 bits.
#pragma once

#include <array>
#include <cstdint>

namespace vantor::dravel_cli {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// Position 0 is the low end (dark purple), 1 the high end (yellow); values
// outside 0..1 are clamped and NaN gives the low end.
Rgb viridis(float position);

// The position of d on the log scale from 0 to d_max: ln(1 + d) / ln(1 + d_max),
// clamped to 0..1; 0 when d_max gives no range. The log keeps the many small
// values apart instead of crushing them under a few large ones.
float log_scale_position(float d, float d_max);

}  // namespace vantor::dravel_cli
