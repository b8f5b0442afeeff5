// Frames for engine tests whose block norms are known exactly.
//
// For B x B matrices, E_01 (a single 1 at row 0, column 1) and E_11 (a single 1
// at row 1, column 1) give E_01 * E_11 = E_01 and E_11 * E_01 = 0, so the
// commutator of a*E_01 and b*E_11 is a*b*E_01 and its norm is exactly a*b,
// whichever of the two comes first. A "marked" frame holds a per-block value at
// (0, 1) of every block, a "pivot" frame a per-block value at (1, 1); any
// marked/pivot pair of frames gives a map of products.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "dravel/analysis/dravel_analyser.hpp"

namespace vantor::dravel::testing {

struct BlockGrid {
    std::uint16_t block_px = 4;
    std::uint32_t cols = 1;
    std::uint32_t rows = 1;

    std::size_t width_px() const { return static_cast<std::size_t>(cols) * block_px; }
    std::size_t height_px() const { return static_cast<std::size_t>(rows) * block_px; }
    std::size_t frame_bytes() const { return width_px() * height_px(); }
};

// Zero everywhere except pixel (pixel_row, pixel_col) of every block, which
// holds value(r, c) for block row r and block column c.
template <typename Value>
std::vector<std::uint8_t> single_entry_frame(const BlockGrid& grid, std::uint32_t pixel_row,
                                             std::uint32_t pixel_col, Value&& value)
{
    std::vector<std::uint8_t> frame(grid.frame_bytes(), 0);
    for (std::uint32_t r = 0; r < grid.rows; ++r) {
        for (std::uint32_t c = 0; c < grid.cols; ++c) {
            const std::size_t y = static_cast<std::size_t>(r) * grid.block_px + pixel_row;
            const std::size_t x = static_cast<std::size_t>(c) * grid.block_px + pixel_col;
            frame[y * grid.width_px() + x] = static_cast<std::uint8_t>(value(r, c));
        }
    }
    return frame;
}

template <typename Value>
std::vector<std::uint8_t> marked_frame(const BlockGrid& grid, Value&& value)
{
    return single_entry_frame(grid, 0, 1, value);
}

inline std::vector<std::uint8_t> marked_frame(const BlockGrid& grid, int value)
{
    return single_entry_frame(grid, 0, 1, [value](std::uint32_t, std::uint32_t) { return value; });
}

inline std::vector<std::uint8_t> pivot_frame(const BlockGrid& grid, int value)
{
    return single_entry_frame(grid, 1, 1, [value](std::uint32_t, std::uint32_t) { return value; });
}

inline void feed(DravelAnalyser& engine, const std::vector<std::uint8_t>& frame, std::size_t stride)
{
    engine.process_frame(frame.data(), frame.size(), stride);
}

inline std::vector<std::uint8_t> random_bytes(std::size_t count, std::mt19937& rng)
{
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(byte(rng));
    return bytes;
}

// The map of two frames computed block by block with block_norm_reference,
// reading pixel (x, y) at y * stride + x of full-size buffers.
inline std::vector<float> reference_map(const std::vector<std::uint8_t>& prev,
                                        const std::vector<std::uint8_t>& cur, std::size_t stride,
                                        std::uint16_t block_px, std::uint32_t cols,
                                        std::uint32_t rows)
{
    std::vector<float> map;
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < cols; ++c) {
            double p[64];
            double q[64];
            for (std::size_t i = 0; i < block_px; ++i) {
                for (std::size_t j = 0; j < block_px; ++j) {
                    const std::size_t at = (r * block_px + i) * stride + c * block_px + j;
                    p[i * block_px + j] = prev[at];
                    q[i * block_px + j] = cur[at];
                }
            }
            map.push_back(block_norm_reference(p, q, block_px));
        }
    }
    return map;
}

}  // namespace vantor::dravel::testing
