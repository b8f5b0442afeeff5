/*
 * Computes a contact sheet in stages: pick the map indices, plan the geometry, paint the pixels,
 * then describe the result in text. The plan is the shared contract: drawing and legend both
 * derive tile positions from it, so they agree only when given the same layout, maps and contents.
 * Size limits are checked during planning, before the pixel buffer is allocated. Sidecars with
 * values are coloured by magnitude, the others by their skip masks.
 */
#include "bin/dravel/contact_sheet.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "bin/dravel/colour_scale.hpp"
#include "dravel/format/sidecar_maps.hpp"

namespace vantor::dravel_cli {
namespace {

constexpr std::uint32_t kMinPxPerBlock = 4;
constexpr std::uint32_t kTargetTileWidth = 160;
constexpr std::uint32_t kGap = 2;
constexpr std::uint32_t kBarHeight = 12;
// About 200 MB of RGB: a sheet larger than this is not meant to be looked at.
constexpr std::uint64_t kMaxSheetPixels = std::uint64_t{1} << 26;
constexpr Rgb kBackground{24, 24, 24};

// Does no clipping: the rectangle has to lie inside the image, which the callers get from the
// planned layout. The row offset is computed in size_t so that the multiplication is done in that
// width.
void fill(RgbImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
          Rgb colour)
{
    for (std::uint32_t row = y; row < y + h; ++row) {
        std::uint8_t* p = image.pixels.data() + (std::size_t{row} * image.width + x) * 3;
        for (std::uint32_t col = 0; col < w; ++col, p += 3) {
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
        }
    }
}

// The time is optional, so a map without one still gets a legend line.
std::string time_text(const dravel::SidecarHeader& header, std::uint32_t map)
{
    const auto seconds = dravel::map_time_seconds(header, map);
    return seconds ? fmt::format("{:.3f} s", *seconds) : std::string("time unknown");
}

}  // namespace

Result<std::vector<std::uint32_t>> sheet_maps(std::uint32_t map_count,
                                              const std::optional<MapRange>& range)
{
    // Has to come first, since the code below subtracts 1 from the unsigned count.
    if (map_count == 0)
        return Error("The sidecar holds no maps");
    std::vector<std::uint32_t> maps;
    if (range) {
        // A range with no end runs to the last map, so only its start can then be out of bounds.
        const std::uint32_t last = range->last.value_or(map_count - 1);
        if (range->first >= map_count || last >= map_count)
            return Error(fmt::format("The run has maps 0 to {}, the range asks for {} to {}",
                                     map_count - 1, range->first, last));
        for (std::uint32_t m = range->first; m <= last; ++m)
            maps.push_back(m);
        return maps;
    }
    if (map_count <= kDefaultSheetMaps) {
        for (std::uint32_t m = 0; m < map_count; ++m)
            maps.push_back(m);
        return maps;
    }
    // Scales i from 0..23 to 0..map_count - 1, rounding down. With 100 maps, i = 1 gives 99 / 23 =
    // 4, i = 2 gives 198 / 23 = 8 and i = 23 gives 99. More than 24 maps make each step larger
    // than 1, so no map appears twice. The product is taken in 64 bits to avoid overflow.
    for (std::uint32_t i = 0; i < kDefaultSheetMaps; ++i)
        maps.push_back(static_cast<std::uint32_t>(std::uint64_t{i} * (map_count - 1) /
                                                  (kDefaultSheetMaps - 1)));
    return maps;
}

Result<SheetLayout> plan_sheet(std::uint32_t cols, std::uint32_t rows, std::uint32_t tiles,
                               std::optional<std::uint32_t> columns, bool colour_bar)
{
    if (cols == 0 || rows == 0)
        return Error(fmt::format("The maps have {}x{} blocks: nothing to draw", cols, rows));
    SheetLayout layout;
    layout.tiles = tiles;
    // Rounds up so that a tile reaches the target width: 30 block columns give 189 / 30 = 6 px and
    // a 180 px tile. With 80 columns the division gives 2, so the minimum of 4 applies and the
    // tile is 320 px wide.
    layout.px_per_block = std::max(kMinPxPerBlock, (kTargetTileWidth + cols - 1) / cols);
    layout.gap = kGap;
    layout.bar_height = colour_bar ? kBarHeight : 0;
    layout.columns = columns.value_or(
        static_cast<std::uint32_t>(std::ceil(std::sqrt(static_cast<double>(tiles)))));
    // At least one column keeps the division below defined, and more columns than tiles would only
    // add empty space. The inner max keeps the clamp bounds in order when there are no tiles. By
    // default, 24 tiles give 5 columns and (24 + 4) / 5 = 5 rows.
    layout.columns = std::clamp(layout.columns, 1u, std::max(tiles, 1u));
    layout.tile_rows = (tiles + layout.columns - 1) / layout.columns;

    const std::uint64_t tile_w = std::uint64_t{cols} * layout.px_per_block;
    const std::uint64_t tile_h = std::uint64_t{rows} * layout.px_per_block;
    // Each tile brings one gap with it, and the extra one closes the far edge. The sums are in 64
    // bits so that an oversized sheet is measured before anything is narrowed.
    const std::uint64_t width = layout.columns * (tile_w + kGap) + kGap;
    std::uint64_t height = layout.tile_rows * (tile_h + kGap) + kGap;
    if (colour_bar)
        height += kBarHeight + kGap;
    // Each side is tested alone first: once both are at most 2^26, their product is at most 2^52
    // and cannot wrap. Passing also means the casts below lose nothing.
    if (width > kMaxSheetPixels || height > kMaxSheetPixels || width * height > kMaxSheetPixels)
        return Error(fmt::format(
            "A sheet of {} tiles of {}x{} px would be {}x{} px, too large; choose fewer maps "
            "with --frames",
            tiles, tile_w, tile_h, width, height));
    layout.tile_width = static_cast<std::uint32_t>(tile_w);
    layout.tile_height = static_cast<std::uint32_t>(tile_h);
    layout.width = static_cast<std::uint32_t>(width);
    layout.height = static_cast<std::uint32_t>(height);
    return layout;
}

// Expects a layout planned from the same block counts and number of maps; a mismatch would put
// tiles outside the pixel buffer.
RgbImage draw_sheet(const dravel::SidecarContents& contents, const std::vector<std::uint32_t>& maps,
                    const SheetLayout& layout)
{
    RgbImage image;
    image.width = layout.width;
    image.height = layout.height;
    image.pixels.resize(std::size_t{image.width} * image.height * 3);
    fill(image, 0, 0, image.width, image.height, kBackground);

    const bool values = dravel::holds_values(contents);
    // One maximum for the whole run, not per tile, so equal values get equal colours everywhere.
    // Without a maximum it is 0, which puts every value at the low end of the scale.
    const float d_max = dravel::run_d_max(contents).value_or(0.0f);
    const std::vector<std::uint8_t> plain =
        values ? std::vector<std::uint8_t>{} : dravel::plain_skip_masks(contents);
    const std::uint32_t cols = contents.header.cols;
    const std::uint32_t rows = contents.header.rows;
    const std::uint32_t px = layout.px_per_block;

    for (std::size_t tile = 0; tile < maps.size(); ++tile) {
        const auto column = static_cast<std::uint32_t>(tile % layout.columns);
        const auto row = static_cast<std::uint32_t>(tile / layout.columns);
        // The leading gap is the left margin: with tiles 160 px wide and a gap of 2, column 2
        // starts at 2 + 2 * 162 = 326.
        const std::uint32_t x0 = layout.gap + column * (layout.tile_width + layout.gap);
        const std::uint32_t y0 = layout.gap + row * (layout.tile_height + layout.gap);
        const std::vector<float> d =
            values ? dravel::map_values(contents, maps[tile]) : std::vector<float>{};
        const std::span<const std::uint8_t> mask =
            values ? std::span<const std::uint8_t>{}
                   : dravel::skip_mask_of(contents, plain, maps[tile]);
        for (std::uint32_t r = 0; r < rows; ++r) {
            for (std::uint32_t c = 0; c < cols; ++c) {
                // Blocks are stored row by row, and the same index serves both the values and the
                // mask bits.
                const std::size_t block = std::size_t{r} * cols + c;
                const Rgb colour = values ? viridis(log_scale_position(d[block], d_max))
                                          : viridis(dravel::mask_bit(mask, block) ? 0.0f : 1.0f);
                fill(image, x0 + c * px, y0 + r * px, px, px, colour);
            }
        }
    }
    if (layout.bar_height > 0) {
        // Counts up from the bottom edge into the strip that planning added for the bar: at a
        // height of 200 the bar covers rows 186 to 197 and leaves the gap of 2 below it.
        const std::uint32_t y = layout.height - layout.gap - layout.bar_height;
        const std::uint32_t span = layout.width - 2 * layout.gap;
        // Paints one pixel column at a time. Dividing by span - 1 makes the last column land
        // exactly on 1, and a span of one pixel is kept from dividing by zero.
        for (std::uint32_t x = 0; x < span; ++x) {
            const float position =
                span > 1 ? static_cast<float>(x) / static_cast<float>(span - 1) : 0.0f;
            fill(image, layout.gap + x, y, 1, layout.bar_height, viridis(position));
        }
    }
    return image;
}

std::string sheet_legend(const std::string& path, const dravel::SidecarContents& contents,
                         const std::vector<std::uint32_t>& maps, const SheetLayout& layout)
{
    std::string out = fmt::format(
        "Sheet: {}, {}x{} px, {} tiles in {} columns, tiles of {}x{} blocks at {} px per block\n",
        path, layout.width, layout.height, layout.tiles, layout.columns, contents.header.cols,
        contents.header.rows, layout.px_per_block);
    if (dravel::holds_values(contents)) {
        out += fmt::format(
            "Scale: viridis on ln(1 + d), the same for every tile: 0 dark purple to d_max {} "
            "yellow "
            "(bar under the tiles)\n",
            dravel::run_d_max(contents).value_or(0.0f));
    } else {
        out += fmt::format(
            "Scale: skip blocks (d below T = {}) dark purple, all other blocks yellow{}\n",
            contents.threshold,
            contents.payload_mode == dravel::SidecarMode::gop ? "; one mask per group of maps"
                                                              : "");
    }
    // Row and column come from the same division as in draw_sheet and count from 0. Frames count
    // from 1, so map 0 is frame 1; the addition is done in 64 bits so that the largest index does
    // not wrap.
    for (std::size_t tile = 0; tile < maps.size(); ++tile) {
        out += fmt::format("Tile {} (row {}, column {}): map {}, frame {}, {}\n", tile,
                           tile / layout.columns, tile % layout.columns, maps[tile],
                           std::uint64_t{maps[tile]} + 1, time_text(contents.header, maps[tile]));
    }
    return out;
}

}  // namespace vantor::dravel_cli
