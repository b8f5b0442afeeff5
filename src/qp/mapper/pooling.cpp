#include "qp/mapper/pooling.hpp"

#include <algorithm>

namespace vantor::qp {

namespace {

std::uint32_t ceil_div(std::uint32_t n, std::uint32_t d) { return n / d + (n % d != 0 ? 1 : 0); }

}  // namespace

// The analysis only produces 4 or 8; anything else is clamped to 1..16 so
// that k is never 0 and the grid stays finite.
std::uint32_t blocks_per_cell_side(std::uint16_t block_size)
{
    const std::uint32_t b = std::clamp<std::uint32_t>(block_size, 1, 16);
    return 16 / b;
}

std::size_t cell_count(std::uint16_t cols, std::uint16_t rows, std::uint16_t block_size)
{
    const std::uint32_t k = blocks_per_cell_side(block_size);
    return static_cast<std::size_t>(ceil_div(cols, k)) * ceil_div(rows, k);
}

CellGrid pool_to_cells(std::span<const float> values, std::uint16_t cols, std::uint16_t rows,
                       std::uint16_t block_size)
{
    const std::uint32_t k = blocks_per_cell_side(block_size);
    CellGrid grid;
    grid.cell_cols = ceil_div(cols, k);
    grid.cell_rows = ceil_div(rows, k);
    grid.values.assign(static_cast<std::size_t>(grid.cell_cols) * grid.cell_rows, 0.0f);

    // One pass over the blocks that exist, each read once. Values past
    // cols * rows (a longer span) are not blocks of this map; a shorter span
    // leaves the missing blocks out.
    for (std::size_t a = 0; a < rows; ++a) {
        const std::size_t row_begin = a * cols;
        if (row_begin >= values.size())
            break;
        const std::size_t row_cols = std::min<std::size_t>(cols, values.size() - row_begin);
        float* cell_row = grid.values.data() + (a / k) * grid.cell_cols;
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

}  // namespace vantor::qp
