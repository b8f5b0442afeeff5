// The heat-map contact sheet: which maps get a tile, how the tiles are laid
// out, and the RGB picture itself. Tiles run in map order, left to right and
// top to bottom, separated by a thin gap; every block is a square of at least
// 4 px in one colour. Value modes colour d on one log scale from 0 to the
// run's d_max for every tile, so tiles compare, with a colour bar of that
// scale under the tiles; bitmask modes colour skip blocks with the scale's
// low end and all other blocks with its high end. Pure computation: no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bin/dravel/dravel_options.hpp"
#include "common/error.hpp"
#include "dravel/format/sidecar_reader.hpp"

namespace vantor::dravel_cli {

// Without a range, a sheet shows at most this many maps.
inline constexpr std::uint32_t kDefaultSheetMaps = 24;

// The maps to draw: every map of the range, or at most kDefaultSheetMaps
// spread evenly over the run, first and last included. Fails when the run
// has no maps or the range reaches past its last map.
Result<std::vector<std::uint32_t>> sheet_maps(std::uint32_t map_count,
                                              const std::optional<MapRange>& range);

struct SheetLayout {
    std::uint32_t tiles = 0;
    std::uint32_t columns = 0;
    std::uint32_t tile_rows = 0;
    std::uint32_t px_per_block = 0;
    std::uint32_t tile_width = 0;   // px
    std::uint32_t tile_height = 0;  // px
    std::uint32_t gap = 0;          // px between tiles and around them
    std::uint32_t bar_height = 0;   // px of the colour bar, 0 for none
    std::uint32_t width = 0;        // px of the whole sheet
    std::uint32_t height = 0;
};

// Blocks get max(4, enough to make a tile about 160 px wide) px; columns
// default to the smallest count that makes the sheet about square in tiles.
// Fails when the maps have no blocks or the sheet would be too large to
// allocate sensibly.
Result<SheetLayout> plan_sheet(std::uint32_t cols, std::uint32_t rows, std::uint32_t tiles,
                               std::optional<std::uint32_t> columns, bool colour_bar);

struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // RGB24, rows of width * 3 bytes, top row first
};

// Draws the tiles of `maps` (indices into the sidecar) with `layout`.
RgbImage draw_sheet(const dravel::SidecarContents& contents, const std::vector<std::uint32_t>& maps,
                    const SheetLayout& layout);

// The lines printed after the sheet is written: its size and layout, the
// scale with its end values and one line per tile (index, map, frame, time).
std::string sheet_legend(const std::string& path, const dravel::SidecarContents& contents,
                         const std::vector<std::uint32_t>& maps, const SheetLayout& layout);

}  // namespace vantor::dravel_cli
