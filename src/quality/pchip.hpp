// Monotone piecewise cubic Hermite interpolation (PCHIP): node slopes by the
// Fritsch-Carlson rule (weighted harmonic mean inside, the shape-preserving
// three-point formula at the ends), and the exact integral of the cubic
// pieces. This is the interpolant the Bjontegaard comparison integrates.
//
// Pure computation on plain arrays, double precision throughout.
#pragma once

#include <span>
#include <vector>

namespace vantor::quality {

// Node slopes of the interpolant through (x[i], y[i]); x strictly increasing,
// at least two nodes (two nodes give the straight line).
std::vector<double> pchip_slopes(std::span<const double> x, std::span<const double> y);

// Value of the interpolant at `at` (inside [x.front(), x.back()]).
double pchip_value(std::span<const double> x, std::span<const double> y,
                   std::span<const double> slopes, double at);

// Exact integral of the interpolant from `from` to `to`, both inside
// [x.front(), x.back()], from <= to.
double pchip_integral(std::span<const double> x, std::span<const double> y,
                      std::span<const double> slopes, double from, double to);

}  // namespace vantor::quality
