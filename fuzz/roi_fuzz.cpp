// Fuzz entry for the quantiser offset mapper: random maps (NaN, infinities
// and negative values included), geometries, block sizes outside 4 and 8,
// strengths and ranges far outside [0, 1], frame sizes that do not match the
// map, and side-data buffers exactly as long as the mapper says. Temporal
// factors and the per-frame plan (with drained frames mixed in) are checked
// on the same maps.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "common/float_mean.hpp"
#include "fuzz/fuzz_entries.hpp"
#include "fuzz/fuzz_input.hpp"
#include "qp/mapper/frame_planner.hpp"
#include "qp/mapper/pooling.hpp"
#include "qp/mapper/roi_list.hpp"

namespace vantor::fuzz {
namespace {

// Map means are summed in double precision and rounded once (PreciseSum).
float sequential_mean_of(std::span<const float> values)
{
    PreciseSum sum;
    sum.add(values);
    return sum.mean();
}

// Returns the map at `index` as a view into `maps`, cut short or empty where the values run out.
// With 10 values and 4 blocks, index 2 covers values 8 and 9, and index 3 is empty.
std::span<const float> slice_of(std::span<const float> maps, std::uint64_t index,
                                std::uint32_t blocks)
{
    const std::uint64_t total = maps.size();
    const std::uint64_t begin = std::min<std::uint64_t>(index * blocks, total);
    const std::uint64_t end = std::min<std::uint64_t>((index + 1) * blocks, total);
    return maps.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Models one factor per map; there are frames_seen - 1 maps because the first frame has none. A
// map with no values left adds no entry, so the result can be shorter than that count.
std::vector<float> model_factors(std::span<const float> maps, std::uint32_t frames_seen,
                                 std::uint32_t blocks, float mean_d)
{
    std::vector<float> out;
    const std::uint64_t count = frames_seen == 0 ? 0 : frames_seen - 1;
    for (std::uint64_t j = 0; j < count; ++j) {
        const std::span<const float> slice = slice_of(maps, j, blocks);
        if (slice.empty())
            continue;
        // Negated so that a NaN mean_d also takes the neutral factor 1.
        if (!(mean_d > 0.0f)) {
            out.push_back(1.0f);
            continue;
        }
        // A map whose mean equals mean_d gets 1, a mean of three times mean_d gives 2 / 4 = 0.5,
        // and a zero mean gives 2, clamped to 1.5. A NaN passes through clamp_to, so the next line
        // turns it into 1.
        const float factor =
            clamp_to(2.0f / (sequential_mean_of(slice) / mean_d + 1.0f), 0.5f, 1.5f);
        out.push_back(std::isnan(factor) ? 1.0f : factor);
    }
    return out;
}

// Settles NaN and out-of-range values before the cast, which would be undefined for them. The
// upper test is >= because 2^31 does not fit, the lower is < because -2^31 does. Truncation goes
// toward zero: q = 0.0625 gives 62.5, then 62, and q = -0.0625 gives -62.
std::int32_t model_numerator(float q)
{
    const float scaled = q * 1000.0f;
    if (std::isnan(scaled))
        return 0;
    if (scaled >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (scaled < -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(std::trunc(scaled));
}

// Expected result of pooling: one value per 16x16-pixel cell, stored row by row with cell_cols
// values to a row.
struct CellModel {
    std::uint32_t cell_cols = 0;
    std::uint32_t cell_rows = 0;
    std::vector<float> pooled;
};

CellModel model_cells(std::span<const float> map, std::uint32_t cols, std::uint32_t rows,
                      std::uint32_t block)
{
    // A cell is k blocks wide and high: block size 8 gives k = 2, 4 gives 4 and 5 gives 3. The
    // clamp prevents a division by zero and keeps k at 1 for sizes above 16.
    const std::uint32_t k = 16 / std::clamp<std::uint32_t>(block, 1, 16);
    CellModel cells;
    // Rounds up so that a partial last cell counts: 5 columns with k = 2 make 3 cells. Zero
    // columns or rows make no cells.
    cells.cell_cols = (cols + k - 1) / k;
    cells.cell_rows = (rows + k - 1) / k;
    cells.pooled.assign(std::size_t{cells.cell_cols} * cells.cell_rows, 0.0f);
    for (std::uint32_t y = 0; y < cells.cell_rows; ++y) {
        for (std::uint32_t x = 0; x < cells.cell_cols; ++x) {
            float p = 0.0f;
            for (std::uint32_t a = y * k; a < y * k + k && a < rows; ++a) {
                for (std::uint32_t b = x * k; b < x * k + k && b < cols; ++b) {
                    const std::size_t at = std::size_t{a} * cols + b;
                    // Takes the maximum, starting from 0. NaN and negative values fail the
                    // comparison and so never reach the cell, and positions beyond a short map are
                    // skipped.
                    if (at < map.size() && map[at] > p)
                        p = map[at];
                }
            }
            cells.pooled[std::size_t{y} * cells.cell_cols + x] = p;
        }
    }
    return cells;
}

}  // namespace

// Derives every input from the bytes, then checks temporal_factors, FramePlanner, pool_to_cells
// and build_roi_list in turn against the models above. The order of the reads is the input format,
// so moving or adding one changes what saved inputs mean.
std::string run_roi_list(Bytes data)
{
    ByteReader in(data);
    const std::uint8_t flags = in.u8();
    const auto cols = static_cast<std::uint16_t>(in.u8() % 40);
    const auto rows = static_cast<std::uint16_t>(in.u8() % 40);
    std::uint16_t block_size = (flags & 1u) != 0 ? std::uint16_t{4} : std::uint16_t{8};
    if ((flags & 2u) != 0)
        block_size = in.u16();
    const std::uint32_t map_count = in.u8() % 8;
    const std::size_t blocks = std::size_t{cols} * rows;
    // Sometimes a few values short of the last map, or a few beyond it.
    std::size_t value_count = blocks * map_count;
    if ((flags & 4u) != 0)
        value_count = value_count - std::min<std::size_t>(value_count, in.u8() % 5);
    if ((flags & 8u) != 0)
        value_count += in.u8() % 5;
    std::vector<float> maps(value_count);
    const bool raw_values = (flags & 16u) != 0;
    for (float& v : maps)
        v = raw_values ? in.f32() : static_cast<float>(in.u16()) / 8.0f;

    const float mean_d = in.f32();
    const float d_max = in.f32();
    const float strength = in.f32();
    const bool adaptive = in.flag();
    const float adaptive_range = in.f32();
    const std::uint32_t frames_seen = (flags & 32u) != 0 ? in.u32() % 16 : map_count + 1;
    const std::uint32_t frame_width = (flags & 64u) != 0 ? in.u16() : cols * 8u + in.u8() % 8;
    const std::uint32_t frame_height = (flags & 64u) != 0 ? in.u16() : rows * 8u + in.u8() % 8;
    const auto blocks_per_map = static_cast<std::uint32_t>(blocks);

    Checks check;
    const std::vector<float> factors =
        qp::temporal_factors(maps, frames_seen, blocks_per_map, mean_d);
    const std::vector<float> expected_factors =
        model_factors(maps, frames_seen, blocks_per_map, mean_d);
    check.expect(factors.size() == expected_factors.size(), "{} temporal factors, expected {}",
                 factors.size(), expected_factors.size());
    for (std::size_t j = 0; j < std::min(factors.size(), expected_factors.size()); ++j)
        check.expect(same_float(factors[j], expected_factors[j]), "factor {} is {}, expected {}", j,
                     factors[j], expected_factors[j]);

    // The per-frame plan, with drained frames interleaved at random.
    qp::FramePlanner planner(maps, frames_seen, blocks_per_map, strength, factors);
    // cursor is the index of the next map and keeps counting after the maps run out; planned
    // counts ordinary frames. Drained frames move neither.
    std::uint64_t cursor = 0;
    std::uint64_t planned = 0;
    const std::uint64_t map_total = frames_seen == 0 ? 0 : frames_seen - 1;
    for (int step = 0; step < 12 && !check.failed(); ++step) {
        if (in.u8() % 4 == 0) {
            const qp::FramePlan drained = planner.drained_frame();
            check.expect(!drained.has_map && drained.map.empty() &&
                             same_float(drained.frame_strength, strength) &&
                             drained.frame_mean == 0.0f,
                         "drained frame plan");
            continue;
        }
        const qp::FramePlan plan = planner.next_frame();
        std::span<const float> map;
        bool has_map = false;
        // The first planned frame has no map and leaves cursor at 0, so it keeps the plain
        // strength.
        if (planned > 0) {
            if (cursor < map_total) {
                map = slice_of(maps, cursor, blocks_per_map);
                has_map = true;
            }
            ++cursor;
        }
        ++planned;
        float frame_strength = strength;
        // cursor has already moved past this frame's map, hence cursor - 1. Once the factors run
        // out the last one stays in use: with 3 factors and cursor 5 the index is 2. The clamp
        // applies only along with a factor; otherwise strength stays as given, even outside [0,
        // 1].
        if (!factors.empty() && cursor != 0)
            frame_strength = clamp_to(
                strength * factors[std::min<std::uint64_t>(cursor - 1, factors.size() - 1)], 0.0f,
                1.0f);
        const float mean = map.empty() ? 0.0f : sequential_mean_of(map);
        // The plan must view the same storage as maps, not a copy, which is why the data pointers
        // are compared.
        check.expect(plan.has_map == has_map && plan.map.size() == map.size() &&
                         (map.empty() || plan.map.data() == map.data()),
                     "frame {}: map {} of {} values, expected {} of {}", planned - 1, plan.has_map,
                     plan.map.size(), has_map, map.size());
        check.expect(same_float(plan.frame_strength, frame_strength) &&
                         same_float(plan.frame_mean, mean),
                     "frame {}: strength {} mean {}, expected {} {}", planned - 1,
                     plan.frame_strength, plan.frame_mean, frame_strength, mean);
    }

    // One frame's list, built into a buffer of exactly the announced length.
    const std::span<const float> map = slice_of(maps, in.u8() % (map_count + 1), blocks_per_map);
    const CellModel cells = model_cells(map, cols, rows, block_size);
    const qp::CellGrid grid = qp::pool_to_cells(map, cols, rows, block_size);
    check.expect(grid.cell_cols == cells.cell_cols && grid.cell_rows == cells.cell_rows &&
                     grid.values.size() == cells.pooled.size(),
                 "grid {}x{} ({} values), expected {}x{}", grid.cell_cols, grid.cell_rows,
                 grid.values.size(), cells.cell_cols, cells.cell_rows);
    for (std::size_t i = 0; i < std::min(grid.values.size(), cells.pooled.size()); ++i)
        check.expect(same_float(grid.values[i], cells.pooled[i]), "cell {} pooled {}, expected {}",
                     i, grid.values[i], cells.pooled[i]);

    const std::size_t count = qp::roi_entry_count(cols, rows, block_size);
    // Stops here on a mismatch, because the loop below indexes both entries and cells.pooled up to
    // this count.
    if (!check.expect(count == cells.pooled.size(), "{} entries announced for {} cells", count,
                      cells.pooled.size()))
        return check.failure();
    std::vector<qp::RoiEntry> entries(count);
    const qp::RoiInputs inputs{
        .map = map,
        .cols = cols,
        .rows = rows,
        .block_size = block_size,
        .d_max = d_max,
        .frame_strength = strength,
        .adaptive = adaptive,
        .adaptive_range = adaptive_range,
    };
    qp::build_roi_list(inputs, frame_width, frame_height, entries);

    // With strength 0.5 and range 0.5, lo is 0.25 and hi is 0.75. A cell with p = 0 then gets s =
    // 0.75 and numerator 750, one at d_max / 2 gets s = 0.5 and numerator 0, and one at d_max gets
    // s = 0.25 and numerator -250.
    const float r = clamp_to(adaptive_range, 0.0f, 1.0f);
    const float lo = clamp_to((1.0f - r) * strength, 0.0f, 1.0f);
    const float hi = clamp_to((1.0f + r) * strength, 0.0f, 1.0f);
    for (std::size_t i = 0; i < count && !check.failed(); ++i) {
        const std::int64_t y = static_cast<std::int64_t>(i / cells.cell_cols);
        const std::int64_t x = static_cast<std::int64_t>(i % cells.cell_cols);
        const float p = cells.pooled[i];
        float s = strength;
        if (adaptive) {
            if (d_max > 0.0f)
                s = clamp_to(hi - clamp_to(p / d_max, 0.0f, 1.0f) * (hi - lo), lo, hi);
            else
                s = lo;
        }
        float q = 0.0f;
        if (d_max > 0.0f) {
            const float t = clamp_to(p / d_max, 0.0f, 1.0f);
            q = clamp_to(s * (1.0f - (t + t)), -1.0f, 1.0f);
            // A NaN can come from infinity / infinity or from a NaN strength; it counts as no
            // offset.
            if (std::isnan(q))
                q = 0.0f;
        }
        const qp::RoiEntry& e = entries[i];
        check.expect(e.self_size == 28 && e.qoffset_den == 1000, "entry {}: self_size {} den {}", i,
                     e.self_size, e.qoffset_den);
        // The top and left edges stay on the 16-pixel grid while bottom and right stop at the
        // frame edge: cell row 2 of a frame 45 pixels high spans 32 to 45.
        check.expect(e.top == 16 * y && e.left == 16 * x &&
                         e.bottom == std::min<std::int64_t>(frame_height, 16 * y + 16) &&
                         e.right == std::min<std::int64_t>(frame_width, 16 * x + 16),
                     "entry {}: rectangle {} {} {} {}", i, e.top, e.bottom, e.left, e.right);
        check.expect(e.qoffset_num >= -1000 && e.qoffset_num <= 1000 &&
                         e.qoffset_num == model_numerator(q),
                     "entry {} (p {}, d_max {}, s {}): numerator {}, expected {}", i, p, d_max, s,
                     e.qoffset_num, model_numerator(q));
    }
    return check.failure();
}

}  // namespace vantor::fuzz
