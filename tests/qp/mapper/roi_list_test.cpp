/*
 * Checks the path from a map of block values to the list of regions with quantiser offsets. Blocks
 * are pooled into cells of 16x16 pixels, each pooled value becomes an offset from its ratio to the
 * run's maximum, and the offset is stored as a numerator over 1000. The early tests follow whole
 * lists, the middle ones take the bounds, offset and numerator steps alone on edge inputs, and the
 * last ones check the rectangles and the limit of the output buffer.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "qp/mapper/pooling.hpp"
#include "qp/mapper/roi_list.hpp"

namespace vantor::qp {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Sizes the list with roi_entry_count before filling it, because build_roi_list writes into the
// span it is given and cannot grow it.
std::vector<RoiEntry> build(const RoiInputs& inputs, std::uint32_t width, std::uint32_t height)
{
    std::vector<RoiEntry> entries(roi_entry_count(inputs.cols, inputs.rows, inputs.block_size));
    build_roi_list(inputs, width, height, entries);
    return entries;
}

std::vector<std::int32_t> numerators(const std::vector<RoiEntry>& entries)
{
    std::vector<std::int32_t> out;
    for (const RoiEntry& e : entries)
        out.push_back(e.qoffset_num);
    return out;
}

// A one-row strip of cells at block size 8 (2x2 blocks per cell) whose cell X
// has pooled value peaks[X]: the peak sits in the cell's bottom-right block,
// the other three blocks are smaller, so the result also shows that pooling
// takes the maximum of the cell.
struct Strip {
    // Kept beside the inputs so that the values inputs.map was set from live as long as the inputs
    // do.
    std::vector<float> map;
    RoiInputs inputs;
};

Strip strip_of(const std::vector<float>& peaks)
{
    Strip strip;
    const auto cols = static_cast<std::uint16_t>(peaks.size() * 2);
    strip.map.assign(static_cast<std::size_t>(cols) * 2, 0.0f);
    for (std::size_t x = 0; x < peaks.size(); ++x) {
        // The second row of blocks starts at index cols. With six peaks cols is 12, so cell 1 with
        // peak 10 fills indices 2, 3, 14 and 15 with 5, 2.5, 7.5 and 10.
        strip.map[2 * x] = peaks[x] * 0.5f;
        strip.map[2 * x + 1] = peaks[x] * 0.25f;
        strip.map[cols + 2 * x] = peaks[x] * 0.75f;
        strip.map[cols + 2 * x + 1] = peaks[x];
    }
    strip.inputs.map = strip.map;
    strip.inputs.cols = cols;
    strip.inputs.rows = 2;
    strip.inputs.block_size = 8;
    return strip;
}

// With t the pooled value over d_max, at most 1, the offset is strength * (1 - 2t). A value of 10
// against 40 gives t = 0.25 and 0.15 * 0.5 = 0.075, stored as 75. The value 80 is capped at t = 1
// and gets the same -150 as 40.
TEST(RoiList, fixed_strength_offsets_follow_the_pooled_value)
{
    Strip strip = strip_of({0.0f, 10.0f, 20.0f, 30.0f, 40.0f, 80.0f});
    strip.inputs.d_max = 40.0f;
    strip.inputs.frame_strength = 0.15f;

    const std::vector<RoiEntry> entries = build(strip.inputs, 96, 16);

    EXPECT_EQ(numerators(entries), (std::vector<std::int32_t>{150, 75, 0, -75, -150, -150}));
    for (const RoiEntry& e : entries) {
        // The denominator and the size field do not depend on the cell, so they must be the same
        // in each entry.
        EXPECT_EQ(e.qoffset_den, 1000);
        EXPECT_EQ(e.self_size, 28u);
    }
}

// The strength itself now falls from the upper bound at t = 0 to the lower one at t = 1. Here that
// is 0.45 down to 0.15, so t = 0.75 uses 0.225 and gives 0.225 * -0.5 = -0.1125, stored as -112.
TEST(RoiList, adaptive_strength_spreads_between_the_bounds)
{
    Strip strip = strip_of({0.0f, 10.0f, 20.0f, 30.0f, 40.0f});
    strip.inputs.d_max = 40.0f;
    strip.inputs.frame_strength = 0.3f;
    strip.inputs.adaptive = true;
    strip.inputs.adaptive_range = 0.5f;

    const StrengthBounds bounds = strength_bounds(0.3f, 0.5f);
    EXPECT_EQ(bounds.lo, 0.5f * 0.3f);
    EXPECT_EQ(bounds.hi, 1.5f * 0.3f);

    // 187: s = 0.375 at t = 0.25, q = 0.1875 lies between 187 and 188.
    EXPECT_EQ(numerators(build(strip.inputs, 80, 16)),
              (std::vector<std::int32_t>{450, 187, 0, -112, -150}));
}

TEST(RoiList, strength_bounds_clamp_the_range_and_the_result)
{
    struct Case {
        float strength, range, lo, hi;
    };
    // The range is clamped to 0..1 first, then each product strength * (1 - range) and strength *
    // (1 + range) is clamped to 0..1. For 0.8 and 0.5 the upper product is 1.2 and becomes 1.
    const Case cases[] = {
        {0.8f, 0.5f, 0.5f * 0.8f, 1.0f},  // hi clamped to 1
        {0.3f, 2.0f, 0.0f, 2.0f * 0.3f},  // range clamped to 1
        {0.3f, -1.0f, 0.3f, 0.3f},        // range clamped to 0
        {-0.5f, 0.5f, 0.0f, 0.0f},        // negative strength clamps both to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "strength " << c.strength << " range " << c.range);
        const StrengthBounds b = strength_bounds(c.strength, c.range);
        EXPECT_EQ(b.lo, c.lo);
        EXPECT_EQ(b.hi, c.hi);
    }
}

// The cells hold 5 and 7, so it is the zero d_max, the divisor of t, that forces the zeros. The
// list must still be complete, hence the check on the last entry's denominator.
TEST(RoiList, no_detail_anywhere_gives_a_full_list_of_zeros)
{
    for (bool adaptive : {false, true}) {
        SCOPED_TRACE(adaptive ? "adaptive" : "fixed");
        Strip strip = strip_of({0.0f, 5.0f, 7.0f});
        strip.inputs.d_max = 0.0f;
        strip.inputs.frame_strength = 0.6f;
        strip.inputs.adaptive = adaptive;
        strip.inputs.adaptive_range = 0.5f;

        const std::vector<RoiEntry> entries = build(strip.inputs, 48, 16);
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(numerators(entries), (std::vector<std::int32_t>{0, 0, 0}));
        EXPECT_EQ(entries.back().qoffset_den, 1000);
    }
}

TEST(RoiList, strength_above_one_is_used_but_offsets_clamp_to_unit)
{
    Strip strip = strip_of({0.0f, 10.0f, 20.0f, 40.0f});
    strip.inputs.d_max = 40.0f;
    strip.inputs.frame_strength = 1.7f;

    // Only the final offset is limited: cell 0 reaches 1.7 and is cut to 1, while t = 0.25 gives
    // 0.85 and shows that the strength was not cut first. That value is computed in float here so
    // that it rounds and truncates as the code does.
    EXPECT_EQ(numerators(build(strip.inputs, 64, 16)),
              (std::vector<std::int32_t>{1000, static_cast<std::int32_t>(1.7f * 0.5f * 1000.0f), 0,
                                         -1000}));
}

// Converting NaN to an integer is undefined behaviour in C++, so it has to become 0 before the
// numerator is formed, in fixed and adaptive mode alike.
TEST(RoiList, nan_strength_gives_zero_offsets)
{
    Strip strip = strip_of({0.0f, 40.0f});
    strip.inputs.d_max = 40.0f;
    strip.inputs.frame_strength = kNaN;
    EXPECT_EQ(numerators(build(strip.inputs, 32, 16)), (std::vector<std::int32_t>{0, 0}));
    strip.inputs.adaptive = true;
    EXPECT_EQ(numerators(build(strip.inputs, 32, 16)), (std::vector<std::int32_t>{0, 0}));
}

TEST(RoiList, qoffset_for_is_zero_or_clamped_on_edge_inputs)
{
    struct Case {
        float p, d_max, s, q;
    };
    // An infinite value counts as t = 1, giving 0.5 * (1 - 2) = -0.5. The strength is not clamped
    // at this step, so with t = 0 a strength of -0.25 comes straight through.
    const Case cases[] = {
        {10.0f, 0.0f, 0.5f, 0.0f},      // no detail in the run
        {10.0f, -3.0f, 0.5f, 0.0f},     // nonsense maximum
        {10.0f, kNaN, 0.5f, 0.0f},      // NaN maximum
        {kInf, 40.0f, 0.5f, -0.5f},     // t clamps to 1
        {kNaN, 40.0f, 0.5f, 0.0f},      // NaN cell value never leaks out
        {0.0f, 40.0f, -0.25f, -0.25f},  // negative strength inverts the sign
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "p " << c.p << " d_max " << c.d_max << " s " << c.s);
        EXPECT_EQ(qoffset_for(c.p, c.d_max, c.s), c.q);
    }
}

TEST(RoiList, numerator_truncates_and_saturates)
{
    struct Case {
        float q;
        std::int32_t num;
    };
    // Near 2^31 floats are 128 apart below and 256 above. So 2147483.5 * 1000 rounds to
    // 2147483520, which fits, while 2147483.75 * 1000 rounds to 2^31 itself and must saturate, as
    // an out-of-range conversion is undefined.
    const Case cases[] = {
        {0.1875f, 187},
        {-0.1125f, -112},  // toward zero, not down
        {-0.0f, 0},
        {1.0f, 1000},
        {-1.0f, -1000},
        {kNaN, 0},
        {2147483.5f, 2147483520},  // the largest float below 2^31 still converts
        {2147483.75f, std::numeric_limits<std::int32_t>::max()},
        {kInf, std::numeric_limits<std::int32_t>::max()},
        {-2147483.648f, std::numeric_limits<std::int32_t>::min()},
        {-3.0e6f, std::numeric_limits<std::int32_t>::min()},
        {-kInf, std::numeric_limits<std::int32_t>::min()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "q " << c.q);
        EXPECT_EQ(qoffset_numerator(c.q), c.num);
    }
}

// Every entry tiles its cell exactly: rows top to bottom, cells left to right,
// clipped at the frame edge, no gaps or overlaps inside the covered area.
void expect_tiling(const std::vector<RoiEntry>& entries, std::uint32_t cell_cols,
                   std::uint32_t width, std::uint32_t height)
{
    // Needs a non-zero cell_cols, and passes on an empty list, so the caller checks the entry
    // count. A failed ASSERT here leaves only this helper, not the test that called it.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Entries are row by row: with 120 cells per row, entry 121 is row 1, column 1 and starts
        // at (16, 16).
        const auto y = static_cast<std::int32_t>(i / cell_cols);
        const auto x = static_cast<std::int32_t>(i % cell_cols);
        const RoiEntry& e = entries[i];
        ASSERT_EQ(e.top, 16 * y) << "entry " << i;
        ASSERT_EQ(e.left, 16 * x) << "entry " << i;
        ASSERT_EQ(e.bottom, std::min<std::int32_t>(static_cast<std::int32_t>(height), 16 * y + 16))
            << "entry " << i;
        ASSERT_EQ(e.right, std::min<std::int32_t>(static_cast<std::int32_t>(width), 16 * x + 16))
            << "entry " << i;
    }
}

TEST(RoiList, entries_tile_the_frame_as_far_as_the_map_reaches)
{
    struct Case {
        std::uint32_t width, height;
        std::uint16_t block_size, cols, rows;
        std::uint32_t cell_cols, cell_rows;
        std::int32_t last_top, last_bottom, last_right;
    };
    // At 1080 lines the 68th row starts at 67 * 16 = 1072 and would end at 1088, so it is clipped
    // to 1080. A width of 1910 holds 238 whole blocks of 8, which make 119 cells ending at 1904.
    const Case cases[] = {
        {1920, 1080, 8, 240, 135, 120, 68, 1072, 1080, 1920},
        {1920, 1080, 4, 480, 270, 120, 68, 1072, 1080, 1920},
        // 6 pixels on the right lie beyond the last whole block: no entry covers them.
        {1910, 1080, 8, 238, 135, 119, 68, 1072, 1080, 1904},
        {64, 48, 8, 8, 6, 4, 3, 32, 48, 64},
        {20, 12, 4, 5, 3, 2, 1, 0, 12, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " B=" << c.block_size);
        const std::vector<float> map(static_cast<std::size_t>(c.cols) * c.rows, 1.0f);
        RoiInputs inputs;
        inputs.map = map;
        inputs.cols = c.cols;
        inputs.rows = c.rows;
        inputs.block_size = c.block_size;
        // Each block is 1 against a maximum of 2, so the offsets are all zero; only the rectangles
        // matter here.
        inputs.d_max = 2.0f;
        inputs.frame_strength = 0.15f;

        const CellGrid grid = pool_to_cells(map, c.cols, c.rows, c.block_size);
        EXPECT_EQ(grid.cell_cols, c.cell_cols);
        EXPECT_EQ(grid.cell_rows, c.cell_rows);
        ASSERT_EQ(roi_entry_count(c.cols, c.rows, c.block_size),
                  static_cast<std::size_t>(c.cell_cols) * c.cell_rows);

        const std::vector<RoiEntry> entries = build(inputs, c.width, c.height);
        expect_tiling(entries, c.cell_cols, c.width, c.height);
        EXPECT_EQ(entries.back().top, c.last_top);
        EXPECT_EQ(entries.back().bottom, c.last_bottom);
        EXPECT_EQ(entries.back().right, c.last_right);
    }
}

TEST(RoiList, a_short_buffer_is_never_written_past)
{
    Strip strip = strip_of({0.0f, 10.0f, 20.0f, 30.0f});
    strip.inputs.d_max = 40.0f;
    strip.inputs.frame_strength = 0.15f;

    // A recognisable filler, so that a write to an entry outside the span shows up as a changed
    // field.
    const RoiEntry sentinel{0xdeadbeef, -1, -1, -1, -1, -1, -1};
    std::vector<RoiEntry> buffer(4, sentinel);
    // The frame has four cells but the span offers two entries. The first two must be filled as
    // usual and the rest dropped.
    build_roi_list(strip.inputs, 64, 16, std::span<RoiEntry>(buffer).first(2));

    EXPECT_EQ(buffer[0].qoffset_num, 150);
    EXPECT_EQ(buffer[1].qoffset_num, 75);
    EXPECT_EQ(buffer[1].left, 16);
    for (std::size_t i = 2; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i].self_size, sentinel.self_size) << "entry " << i;
        EXPECT_EQ(buffer[i].qoffset_num, sentinel.qoffset_num) << "entry " << i;
    }
}

}  // namespace
}  // namespace vantor::qp
