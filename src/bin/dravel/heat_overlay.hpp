// The `overlay` command: the input video re-encoded (H.264, CRF 23, audio
// copied) with each frame's map blended over it as a translucent heat layer.
// Frame i of the decoder's output carries map i - 1, as in the analysis; the
// first frame and frames past the last map pass through untouched.
//
// Value modes tint every block with its viridis colour on the run's log
// scale, more opaque the higher d; bitmask modes tint skip blocks with the
// scale's dark end and all other blocks with its bright end. Pixels right of
// or below the block grid (a picture size that is not a multiple of the
// block size) are never tinted. The input must have the picture size the
// sidecar was made for.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bin/dravel/colour_scale.hpp"
#include "common/error.hpp"
#include "dravel/format/sidecar_reader.hpp"

namespace vantor::dravel_cli {

// FFmpeg's encoder the overlay is written with.
inline constexpr std::string_view overlay_encoder = "libx264";

struct OverlayResult {
    std::uint64_t frames = 0;
    std::uint64_t frames_with_map = 0;
};

// A translucent colour for one block: the colour and its weight out of 256.
struct Tint {
    Rgb colour;
    std::uint32_t weight = 0;
};

// The tint of every block of map m, row-major.
std::vector<Tint> map_tints(const dravel::SidecarContents& contents,
                            std::span<const std::uint8_t> plain_masks, std::size_t map);

// Blends `tints` over an RGB24 picture whose block grid has the sidecar's
// geometry: pixel = pixel + weight * (colour - pixel) / 256, rounded.
void blend_tints(std::uint8_t* rgb, std::ptrdiff_t stride, std::uint32_t width,
                 std::uint32_t height, std::uint32_t block_size, std::uint32_t cols,
                 std::uint32_t rows, std::span<const Tint> tints);

Result<OverlayResult> write_overlay(const std::string& input_path,
                                    const dravel::SidecarContents& contents,
                                    const std::string& output_path);

}  // namespace vantor::dravel_cli
