#include "qp/mapper/qp_mapper.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/float_clamp.hpp"
#include "common/float_mean.hpp"

namespace vantor::qp {

namespace {

constexpr std::int32_t kCellPx = 16;
constexpr std::int32_t kQoffsetDen = 1000;

// Blocks per cell side. The analysis only produces 4 or 8; anything else is
// clamped to 1..16 so that k is never 0 and the grid stays finite.
std::uint32_t cells_per_side(std::uint16_t block_size)
{
    const std::uint32_t b = std::clamp<std::uint32_t>(block_size, 1, 16);
    return 16 / b;
}

std::uint32_t ceil_div(std::uint32_t n, std::uint32_t d) { return n / d + (n % d != 0 ? 1 : 0); }

// The slice of map `index` within `maps`: empty when it lies (partly) beyond
// the values that exist.
std::span<const float> map_slice(std::span<const float> maps, std::uint64_t index,
                                 std::uint32_t blocks_per_map)
{
    const std::uint64_t total = maps.size();
    const std::uint64_t begin = std::min(index * blocks_per_map, total);
    const std::uint64_t end = std::min((index + 1) * blocks_per_map, total);
    return maps.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

float cell_strength(float p, float d_max, float frame_strength, bool adaptive,
                    StrengthBounds bounds)
{
    if (!adaptive)
        return frame_strength;
    if (!(d_max > 0.0f))
        return bounds.lo;
    const float t = clamp_float(p / d_max, 0.0f, 1.0f);
    return clamp_float(bounds.hi - t * (bounds.hi - bounds.lo), bounds.lo, bounds.hi);
}

}  // namespace

std::vector<float> temporal_factors(std::span<const float> maps, std::uint32_t frames_seen,
                                    std::uint32_t blocks_per_map, float mean_d)
{
    const std::uint64_t map_count = frames_seen == 0 ? 0 : frames_seen - 1;
    std::vector<float> factors;
    for (std::uint64_t j = 0; j < map_count; ++j) {
        const std::span<const float> slice = map_slice(maps, j, blocks_per_map);
        // Slices only get shorter from here on: once one is empty, all are.
        if (slice.empty())
            break;
        if (!(mean_d > 0.0f)) {
            factors.push_back(1.0f);
            continue;
        }
        const float m = sequential_mean(slice);
        const float factor = clamp_float(2.0f / (m / mean_d + 1.0f), 0.5f, 1.5f);
        // A map holding NaN says nothing about how much the frame changed, so
        // it keeps the run's strength rather than zeroing every offset.
        factors.push_back(std::isnan(factor) ? 1.0f : factor);
    }
    return factors;
}

CellGrid pool_to_macroblocks(std::span<const float> values, std::uint16_t cols,
                             std::uint16_t rows, std::uint16_t block_size)
{
    const std::uint32_t k = cells_per_side(block_size);
    CellGrid grid;
    grid.mb_cols = ceil_div(cols, k);
    grid.mb_rows = ceil_div(rows, k);
    grid.values.assign(static_cast<std::size_t>(grid.mb_cols) * grid.mb_rows, 0.0f);

    // One pass over the blocks that exist, each read once. Values past
    // cols * rows (a longer span) are not blocks of this map; a shorter span
    // leaves the missing blocks out.
    for (std::size_t a = 0; a < rows; ++a) {
        const std::size_t row_begin = a * cols;
        if (row_begin >= values.size())
            break;
        const std::size_t row_cols = std::min<std::size_t>(cols, values.size() - row_begin);
        float* cell_row = grid.values.data() + (a / k) * grid.mb_cols;
        for (std::size_t b = 0; b < row_cols; ++b) {
            const float d = values[row_begin + b];
            float& p = cell_row[b / k];
            // NaN compares false and so never replaces p.
            if (d > p)
                p = d;
        }
    }
    return grid;
}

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
    const float t = clamp_float(p / d_max, 0.0f, 1.0f);
    const float q = clamp_float(s * (1.0f - (t + t)), -1.0f, 1.0f);
    return std::isnan(q) ? 0.0f : q;
}

std::int32_t qoffset_numerator(float q)
{
    const float scaled = q * 1000.0f;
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
    const std::uint32_t k = cells_per_side(block_size);
    return static_cast<std::size_t>(ceil_div(cols, k)) * ceil_div(rows, k);
}

void build_roi_list(const RoiInputs& inputs, std::uint32_t frame_width,
                    std::uint32_t frame_height, std::span<RoiEntry> out)
{
    const CellGrid grid = pool_to_macroblocks(inputs.map, inputs.cols, inputs.rows,
                                              inputs.block_size);
    const StrengthBounds bounds = strength_bounds(inputs.frame_strength, inputs.adaptive_range);
    // A short buffer is a caller bug; never write past it.
    const std::size_t count = std::min(grid.values.size(), out.size());

    for (std::size_t index = 0; index < count; ++index) {
        const std::int64_t y = static_cast<std::int64_t>(index / grid.mb_cols);
        const std::int64_t x = static_cast<std::int64_t>(index % grid.mb_cols);
        const float p = grid.values[index];
        const float s = cell_strength(p, inputs.d_max, inputs.frame_strength, inputs.adaptive,
                                      bounds);
        RoiEntry& entry = out[index];
        entry.self_size = sizeof(RoiEntry);
        entry.top = static_cast<std::int32_t>(kCellPx * y);
        entry.bottom = static_cast<std::int32_t>(
            std::min<std::int64_t>(frame_height, kCellPx * y + kCellPx));
        entry.left = static_cast<std::int32_t>(kCellPx * x);
        entry.right = static_cast<std::int32_t>(
            std::min<std::int64_t>(frame_width, kCellPx * x + kCellPx));
        entry.qoffset_num = qoffset_numerator(qoffset_for(p, inputs.d_max, s));
        entry.qoffset_den = kQoffsetDen;
    }
}

FramePlanner::FramePlanner(std::span<const float> maps, std::uint32_t frames_seen,
                           std::uint32_t blocks_per_map, float strength,
                           std::span<const float> temporal_factors)
    : maps_(maps),
      frames_seen_(frames_seen),
      blocks_per_map_(blocks_per_map),
      strength_(strength),
      temporal_factors_(temporal_factors)
{
}

FramePlan FramePlanner::next_frame()
{
    FramePlan plan;
    // The first frame of the pass has nothing to be measured against.
    if (frames_planned_ > 0) {
        const std::uint64_t map_count = frames_seen_ == 0 ? 0 : frames_seen_ - 1;
        if (cursor_ < map_count) {
            plan.map = map_slice(maps_, cursor_, blocks_per_map_);
            plan.has_map = true;
        }
        // Frames beyond the maps still advance, so they take the last factor.
        ++cursor_;
    }
    ++frames_planned_;

    plan.frame_strength = strength_;
    if (!temporal_factors_.empty() && cursor_ != 0) {
        const std::uint64_t last = temporal_factors_.size() - 1;
        const float factor = temporal_factors_[static_cast<std::size_t>(
            std::min<std::uint64_t>(cursor_ - 1, last))];
        plan.frame_strength = clamp_float(strength_ * factor, 0.0f, 1.0f);
    }
    plan.frame_mean = plan.map.empty() ? 0.0f : sequential_mean(plan.map);
    return plan;
}

FramePlan FramePlanner::drained_frame() const
{
    FramePlan plan;
    plan.frame_strength = strength_;
    return plan;
}

std::string pass2_banner(const StrengthSettings& strength, bool temporal_active)
{
    const char* suffix = temporal_active ? " +temporal" : "";
    if (strength.adaptive) {
        const StrengthBounds bounds = strength_bounds(strength.strength, strength.adaptive_range);
        return fmt::format(
            "=== Pass 2: Adaptive Dravel Encoding (center={:.2f}, range={:.2f}..{:.2f}{}) ===",
            strength.strength, bounds.lo, bounds.hi, suffix);
    }
    return fmt::format("=== Pass 2: Dravel-Guided Encoding (strength={:.2f}{}) ===",
                       strength.strength, suffix);
}

}  // namespace vantor::qp
