#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qp/mapper/pooling.hpp"
#include "qp/mapper/roi_list.hpp"

namespace vantor::qp {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A 5x3 map at block size 8 (2x2 blocks per cell): 3x2 cells, the right
// column and bottom row of cells only partly covered by blocks. Values are
// distinct so a block landing in the wrong cell shows.
const std::vector<float> kRagged = {
    1.0f, 2.0f,  3.0f,  4.0f,  5.0f,   //
    6.0f, 7.0f,  8.0f,  9.0f,  10.0f,  //
    0.5f, 11.0f, 12.0f, 0.25f, 13.0f,  //
};

TEST(Pooling, takes_the_max_of_each_cell_on_a_ragged_grid)
{
    const CellGrid grid = pool_to_cells(kRagged, 5, 3, 8);
    EXPECT_EQ(grid.cell_cols, 3u);
    EXPECT_EQ(grid.cell_rows, 2u);
    EXPECT_EQ(grid.values, (std::vector<float>{7.0f, 9.0f, 10.0f, 11.0f, 12.0f, 13.0f}));
}

TEST(Pooling, block_size_four_groups_four_by_four)
{
    // 6x5 blocks -> 2x2 cells; the peak of each cell placed at its far corner.
    std::vector<float> map(30, 1.0f);
    map[3 * 6 + 3] = 4.0f;  // cell (0,0)
    map[0 * 6 + 5] = 5.0f;  // cell (0,1)
    map[4 * 6 + 0] = 6.0f;  // cell (1,0)
    map[4 * 6 + 5] = 7.0f;  // cell (1,1)
    const CellGrid grid = pool_to_cells(map, 6, 5, 4);
    EXPECT_EQ(grid.cell_cols, 2u);
    EXPECT_EQ(grid.cell_rows, 2u);
    EXPECT_EQ(grid.values, (std::vector<float>{4.0f, 5.0f, 6.0f, 7.0f}));
}

TEST(Pooling, nan_and_negative_values_never_win)
{
    const std::vector<float> map = {kNaN,  3.0f, kNaN, kNaN,  //
                                    -2.0f, kNaN, kNaN, -0.0f};
    const CellGrid grid = pool_to_cells(map, 4, 2, 8);
    ASSERT_EQ(grid.values.size(), 2u);
    EXPECT_EQ(grid.values[0], 3.0f);
    // All NaN or below zero: the cell stays at +0.
    EXPECT_EQ(grid.values[1], 0.0f);
    EXPECT_FALSE(std::signbit(grid.values[1]));
}

TEST(Pooling, only_the_maps_own_values_are_blocks)
{
    // Fewer values than cols * rows: the missing blocks contribute nothing,
    // the grid keeps its full size.
    const std::vector<float> partial(kRagged.begin(), kRagged.begin() + 7);
    EXPECT_EQ(pool_to_cells(partial, 5, 3, 8).values,
              (std::vector<float>{7.0f, 4.0f, 5.0f, 0.0f, 0.0f, 0.0f}));

    // More values than cols * rows: the extra ones belong to no block.
    std::vector<float> longer = kRagged;
    longer.insert(longer.end(), {99.0f, 99.0f, 99.0f});
    EXPECT_EQ(pool_to_cells(longer, 5, 3, 8).values, pool_to_cells(kRagged, 5, 3, 8).values);

    const CellGrid empty = pool_to_cells({}, 5, 3, 8);
    EXPECT_EQ(empty.values, std::vector<float>(6, 0.0f));
}

TEST(Pooling, block_size_outside_one_to_sixteen_is_clamped)
{
    const std::vector<float> map = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
    struct Case {
        std::uint16_t block_size;
        std::uint32_t cell_cols, cell_rows;
    };
    const Case cases[] = {
        {0, 1, 1},    // as 1: 16 blocks per cell side
        {16, 3, 2},   // one block per cell
        {17, 3, 2},   // as 16
        {500, 3, 2},  // as 16
        {12, 3, 2},   // 16 / 12 = 1 block per cell side
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block size " << c.block_size);
        const CellGrid grid = pool_to_cells(map, 3, 2, c.block_size);
        EXPECT_EQ(grid.cell_cols, c.cell_cols);
        EXPECT_EQ(grid.cell_rows, c.cell_rows);
        EXPECT_EQ(roi_entry_count(3, 2, c.block_size), grid.values.size());
    }
    EXPECT_EQ(pool_to_cells(map, 3, 2, 0).values, (std::vector<float>{6.0f}));
}

TEST(Pooling, empty_geometry_gives_an_empty_grid)
{
    const std::vector<float> map = {1.0f, 2.0f};
    for (auto [cols, rows] : {std::pair<std::uint16_t, std::uint16_t>{0, 2}, {2, 0}}) {
        const CellGrid grid = pool_to_cells(map, cols, rows, 8);
        EXPECT_TRUE(grid.values.empty());
        EXPECT_EQ(roi_entry_count(cols, rows, 8), 0u);
    }
}

}  // namespace
}  // namespace vantor::qp
