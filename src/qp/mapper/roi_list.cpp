/*
 * Turns one frame's map of d values into the quantiser offset entries for its cells.
 * build_roi_list drives the work: it pools the map into cells, derives the strength bounds,
 * computes one offset per cell in a first pass and writes rectangles and numerators in a second.
 * The balanced mapping adds two scales ahead of the first pass and a centring step between the
 * two. Nothing is kept from one call to the next, so a frame's list depends on its own inputs
 * alone.
 */
#include "qp/mapper/roi_list.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "common/float_clamp.hpp"
#include "qp/mapper/pooling.hpp"
#include "qp/mapper/strength_settings.hpp"

namespace vantor::qp {

namespace {

// How far along the run's range of change a cell lies, in [0, 1]. The
// balanced mapping takes the square root: d is heavy-tailed, and without it
// nearly every cell sits close to 0.
float change_fraction(float p, float d_max, bool balanced)
{
    // The callers in this file test d_max first, because 0 / 0 would make t NaN here. A cell at p
    // = 0.04 * d_max gets t = 0.04, or 0.2 when balanced.
    const float t = clamp_float(p / d_max, 0.0f, 1.0f);
    return balanced ? std::sqrt(t) : t;
}

// Strength falls in a straight line from hi at t = 0 to lo at t = 1. With bounds 0.05 and 0.25, a
// cell at t = 0.5 gets 0.15.
float cell_strength(float p, float d_max, float frame_strength, bool adaptive, bool balanced,
                    StrengthBounds bounds)
{
    if (!adaptive)
        return frame_strength;
    // Written as a negated comparison so that a NaN d_max takes this branch too.
    if (!(d_max > 0.0f))
        return bounds.lo;
    const float t = change_fraction(p, d_max, balanced);
    return clamp_float(bounds.hi - t * (bounds.hi - bounds.lo), bounds.lo, bounds.hi);
}

// The sign changes at t = 0.5: s = 0.2 gives 0.2 at t = 0, 0 at t = 0.5 and -0.2 at t = 1. Under
// the square root that turning point is p = d_max / 4.
float offset_at(float t, float s)
{
    const float q = clamp_float(s * (1.0f - (t + t)), -1.0f, 1.0f);
    return std::isnan(q) ? 0.0f : q;
}

}  // namespace

StrengthBounds strength_bounds(float strength, float adaptive_range)
{
    const float r = clamp_float(adaptive_range, 0.0f, 1.0f);
    return {clamp_float((1.0f - r) * strength, 0.0f, 1.0f),
            clamp_float((1.0f + r) * strength, 0.0f, 1.0f)};
}

float qoffset_for(float p, float d_max, float s)
{
    if (!(d_max > 0.0f))
        return 0.0f;
    return offset_at(change_fraction(p, d_max, false), s);
}

float balanced_qoffset_for(float p, float d_max, float s)
{
    if (!(d_max > 0.0f))
        return 0.0f;
    return offset_at(change_fraction(p, d_max, true), s);
}

float balanced_frame_scale(std::span<const float> cell_values, float d_max)
{
    if (cell_values.empty())
        return 1.0f;
    if (!(d_max > 0.0f))
        return 0.0f;
    // Four cells at 0, 0, 0 and d_max have a mean t of 0.25, so the frame keeps 0.75 * 0.75 =
    // 0.5625 of its strength.
    double sum = 0.0;
    for (const float p : cell_values)
        sum += change_fraction(p, d_max, true);
    const float mean = static_cast<float>(sum / static_cast<double>(cell_values.size()));
    const float calm = 1.0f - mean;
    return calm * calm;
}

float balanced_run_scale(float mean_d, float d_max)
{
    if (!(d_max > 0.0f))
        return 0.0f;
    // A mean_d of 0.01 * d_max gives 1 - 0.01 / 0.04 = 0.75.
    const float scale = clamp_float(1.0f - mean_d / d_max / balanced_run_knee, 0.0f, 1.0f);
    return std::isnan(scale) ? 0.0f : scale;
}

void centre_offsets(std::span<float> offsets)
{
    if (offsets.empty())
        return;
    double sum = 0.0;
    for (const float q : offsets)
        sum += q;
    // Offsets 0.1, 0.1, 0.1 and -0.1 have mean 0.05 and become 0.05, 0.05, 0.05 and -0.15. One NaN
    // would spoil the mean for the whole frame, which is why offset_at replaces NaN beforehand.
    const float mean = static_cast<float>(sum / static_cast<double>(offsets.size()));
    for (float& q : offsets) {
        const float centred = clamp_float(q - mean, -1.0f, 1.0f);
        q = std::isnan(centred) ? 0.0f : centred;
    }
}

std::int32_t qoffset_numerator(float q)
{
    const float scaled = q * static_cast<float>(kQoffsetDen);
    // NaN compares false with both limits below and would reach the cast, where converting it,
    // like any out-of-range value, is undefined.
    if (std::isnan(scaled))
        return 0;
    // 2147483520 is the largest float below 2^31.
    if (scaled > 2147483520.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (scaled < -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(scaled);
}

std::size_t roi_entry_count(std::uint16_t cols, std::uint16_t rows, std::uint16_t block_size)
{
    return cell_count(cols, rows, block_size);
}

void build_roi_list(const RoiInputs& inputs, std::uint32_t frame_width, std::uint32_t frame_height,
                    std::span<RoiEntry> out)
{
    const CellGrid grid = pool_to_cells(inputs.map, inputs.cols, inputs.rows, inputs.block_size);
    const StrengthBounds bounds = strength_bounds(inputs.frame_strength, inputs.adaptive_range);
    // Every cell's offset first: the balanced mapping centres them over the
    // whole frame before any is written.
    const float frame_scale = inputs.balanced ? balanced_frame_scale(grid.values, inputs.d_max) *
                                                    balanced_run_scale(inputs.mean_d, inputs.d_max)
                                              : 1.0f;
    // Sized by the grid and not by `out`, so a short buffer does not change the mean that centring
    // subtracts.
    std::vector<float> offsets(grid.values.size());
    for (std::size_t index = 0; index < offsets.size(); ++index) {
        const float p = grid.values[index];
        const float s = frame_scale * cell_strength(p, inputs.d_max, inputs.frame_strength,
                                                    inputs.adaptive, inputs.balanced, bounds);
        offsets[index] = inputs.balanced ? balanced_qoffset_for(p, inputs.d_max, s)
                                         : qoffset_for(p, inputs.d_max, s);
    }
    if (inputs.balanced)
        centre_offsets(offsets);

    // A short buffer is a caller bug; never write past it.
    const std::size_t count = std::min(grid.values.size(), out.size());
    for (std::size_t index = 0; index < count; ++index) {
        // A grid without columns has no values, so the loop body never divides by zero.
        const std::int64_t y = static_cast<std::int64_t>(index / grid.cell_cols);
        const std::int64_t x = static_cast<std::int64_t>(index % grid.cell_cols);
        RoiEntry& entry = out[index];
        entry.self_size = sizeof(RoiEntry);
        entry.top = static_cast<std::int32_t>(kCellPx * y);
        // Cells on the bottom and right edges are cut to the frame: at height 1080 the row
        // starting at 1072 ends at 1080, not 1088.
        entry.bottom =
            static_cast<std::int32_t>(std::min<std::int64_t>(frame_height, kCellPx * y + kCellPx));
        entry.left = static_cast<std::int32_t>(kCellPx * x);
        entry.right =
            static_cast<std::int32_t>(std::min<std::int64_t>(frame_width, kCellPx * x + kCellPx));
        entry.qoffset_num = qoffset_numerator(offsets[index]);
        entry.qoffset_den = kQoffsetDen;
    }
}

}  // namespace vantor::qp
