/*
 * Checks the pictures and tables drawn from the maps of a sidecar. A contact sheet takes three
 * steps: sheet_maps picks the maps, plan_sheet computes the layout, and draw_sheet paints with
 * both, while sheet_legend describes the same maps and layout in words. The overlay tests blend
 * tints into an RGB picture, and the last test prints a table with one row per map. All sidecar
 * contents are built in memory, as float16 values by half_contents or as bit masks by hand.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "bin/dravel/colour_scale.hpp"
#include "bin/dravel/contact_sheet.hpp"
#include "bin/dravel/heat_overlay.hpp"
#include "bin/dravel/sidecar_text.hpp"
#include "dravel/format/half_float.hpp"

namespace vantor::dravel_cli {
namespace {

// A float16 sidecar in memory: maps of cols x rows blocks with exact values.
dravel::SidecarContents half_contents(std::uint32_t cols, std::uint32_t rows,
                                      const std::vector<float>& values)
{
    dravel::SidecarContents c;
    c.version = 2;
    c.payload_mode = dravel::SidecarMode::float16;
    c.header.mode = 2;
    c.header.block_size = 8;
    c.header.cols = cols;
    c.header.rows = rows;
    c.header.width = cols * 8;
    c.header.height = rows * 8;
    // The division drops a remainder, so callers must pass values for whole maps, and cols and
    // rows must not be 0.
    c.header.map_count = static_cast<std::uint32_t>(values.size() / (std::size_t{cols} * rows));
    c.header.frame_rate_num = 30000;
    c.header.frame_rate_den = 1001;
    for (const float v : values) {
        // The conversion truncates, so the tests use values that a half float holds exactly, such
        // as 15, 255 and 1000.
        const std::uint16_t h = dravel::half_from_float_truncated(v);
        // The low byte goes first; the cast drops the upper eight bits.
        c.payload.push_back(static_cast<std::uint8_t>(h));
        c.payload.push_back(static_cast<std::uint8_t>(h >> 8));
    }
    c.stored_payload_bytes = c.payload.size();
    return c;
}

// Reads one pixel of an image whose rows follow each other without padding, three bytes per pixel.
// It does not check the bounds, so x and y must lie inside the image.
Rgb pixel(const RgbImage& image, std::uint32_t x, std::uint32_t y)
{
    const std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 3;
    return {p[0], p[1], p[2]};
}

TEST(SheetMaps, spreads_at_most_24_maps_evenly_with_first_and_last)
{
    // 25 is the first count at which a map must be left out. The largest count is above the signed
    // 32-bit range, and spreading 24 maps over it needs products that do not fit in 32 bits.
    for (const std::uint32_t count : {25u, 100u, 1000u, 4000000000u}) {
        const auto maps = sheet_maps(count, std::nullopt);
        ASSERT_TRUE(maps.ok());
        ASSERT_EQ(maps->size(), 24u) << count;
        EXPECT_EQ(maps->front(), 0u);
        EXPECT_EQ(maps->back(), count - 1);
        for (std::size_t i = 1; i < maps->size(); ++i) {
            EXPECT_GT((*maps)[i], (*maps)[i - 1]) << count;
            // Even spread: neighbouring gaps differ by at most one map.
            if (i > 1) {
                const auto gap = (*maps)[i] - (*maps)[i - 1];
                const auto previous = (*maps)[i - 1] - (*maps)[i - 2];
                // The gaps are unsigned, so the smaller is taken from the larger; a negative
                // difference would wrap to a huge number.
                EXPECT_LE(gap > previous ? gap - previous : previous - gap, 1u) << count;
            }
        }
    }
    EXPECT_EQ(sheet_maps(3, std::nullopt).value(), (std::vector<std::uint32_t>{0, 1, 2}));
    // Both ends of a range are included, and a range without an end runs to the last map.
    EXPECT_EQ(sheet_maps(10, MapRange{4, 6}).value(), (std::vector<std::uint32_t>{4, 5, 6}));
    EXPECT_EQ(sheet_maps(10, MapRange{8, std::nullopt}).value(),
              (std::vector<std::uint32_t>{8, 9}));
    // Ten maps are numbered 0 to 9, so a range that touches 10 is refused, not shortened. A
    // sidecar without maps is refused as well.
    EXPECT_FALSE(sheet_maps(10, MapRange{10, std::nullopt}).ok());
    EXPECT_FALSE(sheet_maps(10, MapRange{2, 10}).ok());
    EXPECT_FALSE(sheet_maps(0, std::nullopt).ok());
}

TEST(SheetLayout, blocks_get_at_least_four_pixels_and_huge_sheets_are_refused)
{
    const auto small = plan_sheet(8, 6, 11, std::nullopt, true);
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(small->px_per_block, 20u);  // 160 px wide tiles
    EXPECT_EQ(small->columns, 4u);
    EXPECT_EQ(small->tile_rows, 3u);
    // Each tile is 160 by 120 pixels and brings a 2-pixel gap, with one more gap at the far edge.
    // Eleven tiles in 4 columns need 3 rows, which gives 650 by 382 pixels; the 14 extra rows make
    // room for the colour bar.
    EXPECT_EQ(small->width, 4u * 162 + 2);
    EXPECT_EQ(small->height, 3u * 122 + 2 + 14);

    const auto wide = plan_sheet(480, 270, 24, 6u, false);  // 1080p with 4-px blocks
    ASSERT_TRUE(wide.ok()) << wide.error().message();
    EXPECT_EQ(wide->px_per_block, 4u);
    EXPECT_EQ(wide->tile_width, 1920u);
    EXPECT_EQ(wide->columns, 6u);
    EXPECT_EQ(wide->tile_rows, 4u);

    EXPECT_EQ(plan_sheet(8, 6, 3, 10u, false)->columns, 3u);  // never more columns than tiles
    EXPECT_FALSE(plan_sheet(0, 6, 3, std::nullopt, false).ok());
    // At the minimum of 4 pixels per block one such tile would already be 65532 pixels wide and
    // high. In the next case each tile is modest, but 1000 of them come to about two thousand
    // million pixels.
    EXPECT_FALSE(plan_sheet(16383, 16383, 24, std::nullopt, false).ok());
    EXPECT_FALSE(plan_sheet(480, 270, 1000, std::nullopt, false).ok());
}

TEST(ContactSheet, colours_every_tile_on_one_log_scale_from_zero_to_d_max)
{
    // Two maps of 2x1 blocks: 0 and 15 in the first, 3 and 255 (d_max) in the second.
    const auto contents = half_contents(2, 1, {0.0f, 15.0f, 3.0f, 255.0f});
    const std::vector<std::uint32_t> maps = {0, 1};
    const auto layout = plan_sheet(2, 1, 2, 2u, true);
    ASSERT_TRUE(layout.ok());
    ASSERT_EQ(layout->px_per_block, 80u);
    const RgbImage image = draw_sheet(contents, maps, *layout);
    ASSERT_EQ(image.pixels.size(), std::size_t{image.width} * image.height * 3);

    // Finds the middle of a block: past the left gap, whole tiles of 160 pixels plus gap, then
    // blocks of 80 pixels. Tile 1, block 1 is sampled at x = 2 + 162 + 80 + 40 = 284.
    const auto block_centre = [&](std::uint32_t tile, std::uint32_t block) {
        return pixel(image, 2 + tile * (160 + 2) + block * 80 + 40, 2 + 40);
    };
    // ln(1 + 15) / ln(1 + 255) = 0.5 and ln(4) / ln(256) = 0.25.
    EXPECT_EQ(block_centre(0, 0), viridis(0.0f));
    EXPECT_EQ(block_centre(0, 1), viridis(0.5f));
    EXPECT_EQ(block_centre(1, 0), viridis(0.25f));
    EXPECT_EQ(block_centre(1, 1), viridis(1.0f));
    EXPECT_EQ(pixel(image, 0, 0), (Rgb{24, 24, 24}));     // the gap
    EXPECT_EQ(pixel(image, 162, 40), (Rgb{24, 24, 24}));  // between the tiles
    const std::uint32_t bar_y = image.height - 2 - 6;
    EXPECT_EQ(pixel(image, 2, bar_y), viridis(0.0f));
    // The bar ends where the last tile does, just before the 2-pixel gap at the right edge.
    EXPECT_EQ(pixel(image, image.width - 3, bar_y), viridis(1.0f));
    // Fixed colours for both ends, since the checks above only compare the image with viridis
    // itself.
    EXPECT_EQ(viridis(0.0f), (Rgb{68, 1, 84}));
    EXPECT_EQ(viridis(1.0f), (Rgb{253, 231, 37}));

    const std::string legend = sheet_legend("s.png", contents, maps, *layout);
    EXPECT_NE(legend.find("0 dark purple to d_max 255 yellow"), std::string::npos) << legend;
    // Frames count from 1 while maps count from 0. The time belongs to the frame number: 2 * 1001
    // / 30000 = 0.067 s.
    EXPECT_NE(legend.find("Tile 1 (row 0, column 1): map 1, frame 2, 0.067 s\n"), std::string::npos)
        << legend;
}

TEST(ColourScale, is_monotonic_in_lightness_from_dark_to_bright)
{
    // Viridis rises in perceived lightness; this rough luma, computed on the
    // 8-bit values, may dip by a fraction between neighbouring steps but
    // rises over every eight.
    const auto luma = [](int step) {
        const Rgb c = viridis(static_cast<float>(step) / 255.0f);
        return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
    };
    for (int i = 0; i + 8 <= 255; ++i)
        EXPECT_GT(luma(i + 8), luma(i)) << i;
    EXPECT_LT(luma(0), 40.0f);
    EXPECT_GT(luma(255), 200.0f);
    // Positions that are not a number go to the dark end, and those above 1 are held at the bright
    // end.
    EXPECT_EQ(viridis(NAN), viridis(0.0f));
    EXPECT_EQ(viridis(7.0f), viridis(1.0f));
    // With a d_max of 0 the logarithm to divide by is 0, so the position is defined as 0.
    EXPECT_EQ(log_scale_position(5.0f, 0.0f), 0.0f);
    EXPECT_EQ(log_scale_position(-1.0f, 10.0f), 0.0f);
    EXPECT_EQ(log_scale_position(100.0f, 10.0f), 1.0f);
}

TEST(HeatOverlay, blends_each_block_tint_and_leaves_the_ragged_edge_alone)
{
    // 2x1 blocks of 4 px over a 10x5 picture: columns 8-9 and row 4 are outside the grid.
    const std::uint32_t width = 10, height = 5;
    // A row takes 10 * 3 = 30 bytes, so each has 2 bytes of padding that the blend must step over.
    const std::ptrdiff_t stride = 32;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(stride) * height, 100);
    // Weights are parts of 256: 64 mixes in a quarter of the tint, and 256 replaces the picture's
    // colour completely.
    const std::vector<Tint> tints = {{Rgb{200, 0, 100}, 64}, {Rgb{0, 255, 100}, 256}};
    blend_tints(rgb.data(), stride, width, height, 4, 2, 1, tints);
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = rgb.data() + y * stride + x * 3;
        return Rgb{p[0], p[1], p[2]};
    };
    // 100 + 64 * (200 - 100) / 256 = 125; 100 - 64 * 100 / 256 = 75.
    EXPECT_EQ(at(0, 0), (Rgb{125, 75, 100}));
    EXPECT_EQ(at(3, 3), (Rgb{125, 75, 100}));
    EXPECT_EQ(at(4, 0), (Rgb{0, 255, 100}));
    EXPECT_EQ(at(7, 3), (Rgb{0, 255, 100}));
    EXPECT_EQ(at(8, 0), (Rgb{100, 100, 100}));
    EXPECT_EQ(at(0, 4), (Rgb{100, 100, 100}));
    EXPECT_EQ(rgb[static_cast<std::size_t>(stride) - 1], 100);  // row padding untouched
}

TEST(HeatOverlay, higher_d_gets_a_brighter_and_more_opaque_tint)
{
    // The largest value, 1000, sets the top of the scale, so its block gets the brightest colour.
    const auto contents = half_contents(3, 1, {0.0f, 10.0f, 1000.0f});
    const std::vector<Tint> tints = map_tints(contents, {}, 0);
    ASSERT_EQ(tints.size(), 3u);
    EXPECT_EQ(tints[0].colour, viridis(0.0f));
    EXPECT_EQ(tints[2].colour, viridis(1.0f));
    EXPECT_LT(tints[0].weight, tints[1].weight);
    EXPECT_LT(tints[1].weight, tints[2].weight);
    // The weight stays below 256 even at the top, so some of the picture shows through every tint.
    EXPECT_LT(tints[2].weight, 256u);
}

TEST(FramesTable, mode_3_rows_flag_the_map_that_opens_each_group)
{
    dravel::SidecarContents c;
    c.payload_mode = dravel::SidecarMode::gop;
    c.header.mode = 3;
    c.header.cols = 4;
    c.header.rows = 1;
    c.header.map_count = 5;
    c.header.frame_rate_num = 0;  // no rate: no times
    c.header.frame_rate_den = 1;
    // Two maps form a group and share one mask, with one bit per block from the high bit down,
    // padded to a byte. The five maps make the groups 0-1, 2-3 and 4. The first mask, 1000, has
    // one of four bits set, so maps 0 and 1 both show 0.25; the last has only padding bits set, so
    // map 4 shows 0.
    c.group_maps = 2;
    c.payload = {0b1000'0000, 0b1111'0000,
                 0b0000'1111};  // padding bits of the last mask do not count
    // A time that is not known leaves the CSV field empty, and becomes null in the JSON below.
    EXPECT_EQ(frames_table(c, TableFormat::csv),
              "map,frame,time_s,skip_share,key_frame\n"
              "0,1,,0.25,1\n1,2,,0.25,0\n2,3,,1,1\n3,4,,1,0\n4,5,,0,1\n");
    const std::string json = frames_table(c, TableFormat::json);
    EXPECT_EQ(json.rfind("[\n  {\"map\": 0, \"frame\": 1, \"time_s\": null, \"skip_share\": 0.25, "
                         "\"key_frame\": true},\n",
                         0),
              0u)
        << json;
    EXPECT_NE(json.find("{\"map\": 4, \"frame\": 5, \"time_s\": null, \"skip_share\": 0, "
                        "\"key_frame\": true}\n]\n"),
              std::string::npos)
        << json;
}

}  // namespace
}  // namespace vantor::dravel_cli
