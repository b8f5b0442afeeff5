// Pooling of one frame's Dravel map onto 16x16-pixel cells: the grid of cells
// that carries one region-of-interest entry each, and the largest d of the
// blocks inside every cell.
//
// Pure computation on plain arrays: no FFmpeg here. Block sizes outside
// 1..16 are clamped into that range, so a cell side always holds at least one
// block and the grid stays finite. NaN never wins a cell.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vantor::qp {

// Pixels per cell side.
inline constexpr std::int32_t kCellPx = 16;

// The cell grid of one frame: the largest d per cell (never below 0, NaN
// ignored), row-major, cell_rows * cell_cols values.
struct CellGrid {
    std::uint32_t cell_cols = 0;
    std::uint32_t cell_rows = 0;
    std::vector<float> values;
};

// k = 16 / block_size, with the block size clamped to 1..16 first.
std::uint32_t blocks_per_cell_side(std::uint16_t block_size);

// Number of cells of a map of cols x rows blocks: ceil(cols / k) * ceil(rows / k).
std::size_t cell_count(std::uint16_t cols, std::uint16_t rows, std::uint16_t block_size);

// k = blocks_per_cell_side(block_size), cell_cols = ceil(cols / k),
// cell_rows = ceil(rows / k); each cell holds the max of 0 and its blocks'
// values. Only the first cols * rows values are blocks; a shorter span just
// has fewer (missing blocks count as 0).
CellGrid pool_to_cells(std::span<const float> values, std::uint16_t cols, std::uint16_t rows,
                       std::uint16_t block_size);

}  // namespace vantor::qp
