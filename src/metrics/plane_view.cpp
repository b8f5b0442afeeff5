/*
 * Gate for comparing two planes; stride is not checked, so differently padded planes can still be
 * comparable.
 */
#include "metrics/plane_view.hpp"

namespace vantor::metrics {

bool comparable(const PlaneView& a, const PlaneView& b) noexcept
{
    return a.data != nullptr && b.data != nullptr && a.width == b.width && a.height == b.height &&
           a.bit_depth == b.bit_depth && a.bit_depth >= 8 && a.bit_depth <= 16;
}

}  // namespace vantor::metrics
