// The video codecs the program offers and their fixed facts, read by the
// option derivation (which names choose a codec, the CRF when none is given)
// and by the encoder set-up (which encoder, which options). No FFmpeg here.
//
// Invariant: every --codec text chooses exactly one entry; texts that name no
// offered codec choose H.264.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vantor::video {

enum class VideoCodec { h264, av1 };

struct CodecFacts {
    VideoCodec codec;
    std::string_view encoder_name;  // FFmpeg's encoder
    std::uint32_t default_crf;      // when --crf is absent or 0
    std::uint32_t max_crf;          // the encoder's CRF runs from 0 to this
    double crf_step;                // the finest CRF step it takes
    // Lower-case --codec texts that choose this codec (empty slots unused).
    std::array<std::string_view, 3> names;
};

inline constexpr std::array<CodecFacts, 2> codec_table{{
    {VideoCodec::h264, "libx264", 23, 51, 0.25, {"h264", "libx264", ""}},
    {VideoCodec::av1, "libaom-av1", 35, 63, 1.0, {"av1", "libaom-av1", "libaom"}},
}};

// The entry a lower-cased --codec text chooses; H.264 for any text not in the table.
const CodecFacts& codec_named(std::string_view lowered_name);

// The entry for an FFmpeg encoder name; nullptr when the program offers no such encoder.
const CodecFacts* codec_for_encoder(std::string_view encoder_name);

}  // namespace vantor::video
