// The .dravel sidecar writer: stores every map of a run beside the output
// video in one of four payload modes (0 bitmask + XOR chain, 1 uint8-log,
// 2 float16, 3 GOP bitmask; any other mode value gets the float16 payload
// but keeps its value in the header).
//
// The file is laid out in one place and streamed: the maps are read once, in
// order, each map's share of the payload (SidecarPayloadEncoder) is
// compressed piece by piece (raw deflate in chunks) and handed on, so
// write_sidecar, which sends the bytes to a file through a small buffer,
// never holds a payload whole in memory. build_sidecar sends the same bytes
// to memory (for short inputs in tests and tools). The header fields that
// depend on all maps (mean_d, d_max) come from the statistics computed
// before.
//
// The writer prints nothing: it returns the mode line and the file size,
// known once the payload is written (before the file is closed), and the
// caller shows them. It keeps no state between calls and never reads a
// sidecar back. All size and ratio figures of its lines are single precision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/map_sequence.hpp"
#include "dravel/format/sidecar_path.hpp"

namespace vantor::dravel {

// The header fields of a sidecar and the run's statistics it stores.
struct SidecarFields {
    std::uint32_t map_count = 0;                       // frames_seen - 1, or 0
    std::uint32_t width = 0, height = 0;               // stored as their low 16 bits
    std::uint32_t block_size = 0, cols = 0, rows = 0;  // stored as low 16 bits
    std::uint32_t frame_rate_num = 0, frame_rate_den = 0;
    float mean_d = 0.0f, d_max = 0.0f;  // the run's statistics over all maps
};

// A complete sidecar file in memory and the line that describes its payload.
struct SidecarImage {
    std::vector<std::uint8_t> bytes;
    std::string mode_line;  // "Mode N: ...", no newline
};

// For build_sidecar and write_sidecar alike: `mode` is the header's mode
// byte, written unchanged; sidecar_mode(mode) chooses the payload. `maps`
// must hold fields.map_count maps of cols * rows values each: a sequence
// that claims another count or map size is refused before anything is
// written, and a map read shorter than that or a sequence that ends early
// fails the write.

// Builds the file without touching the disk or the console.
Result<SidecarImage> build_sidecar(const SidecarFields& fields, const MapSequence& maps,
                                   std::uint8_t mode, float threshold_ratio);

// "Dravel: mode=..., ... frames, ...x... blocks, total=...B (...KB)", no newline.
std::string sidecar_summary_line(const SidecarFields& fields, std::uint8_t mode,
                                 std::size_t total_bytes);

// "Written: <path> (... KB)", no newline.
std::string sidecar_written_line(const std::string& path, std::uint64_t total_bytes);

// The payload of a written sidecar, once every byte of it is in the file.
struct SidecarPayload {
    std::string mode_line;  // "Mode N: ...", no newline
    std::uint64_t total_bytes = 0;
};

// What write_sidecar did. `payload` is set as soon as every byte is written,
// so it is there even when closing the file fails afterwards; `status` is the
// first failure, if any.
struct SidecarWrite {
    std::optional<SidecarPayload> payload;
    Status status;
};

// Creates (or truncates) `path`, streams the file into it and closes it. A
// file that cannot be created fails with "Cannot create: <name>" caused by
// the system's error; a failed write or close fails with "Cannot write:
// <name>" caused by the system's error. <name> is `name_in_messages`, or
// `path` when that is empty (a caller writing under a temporary name gives
// the name the user knows).
SidecarWrite write_sidecar(const std::string& path, const SidecarFields& fields,
                           const MapSequence& maps, std::uint8_t mode, float threshold_ratio,
                           const std::string& name_in_messages = {});

}  // namespace vantor::dravel
