// Reading a .dravel sidecar back: the header, the mode's own fields and the
// payload as it was before compression (the XOR chain of skip masks, the
// log-quantised bytes, the raw halves or the group masks).
//
// Every size is checked against what the file can actually hold before
// anything is allocated: a payload larger than the file (mode 2) or than its
// compressed bytes can inflate to (modes 0, 1, 3) is refused, so a damaged or
// hostile header never leads to a large allocation. A file is accepted only
// when it is exactly what the format describes: the magic "DRVL", version 2,
// block size 4 or 8, a block grid that fits the picture, and a payload of the
// size the header gives, with nothing after it. Mode values other than 0, 1
// and 3 carry the float16 payload, as the writer stores them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "dravel/format/sidecar_header.hpp"
#include "dravel/format/sidecar_mode.hpp"

namespace vantor::dravel {

struct SidecarContents {
    SidecarHeader header;  // the stored fields; 16-bit ones widened
    std::uint16_t version = 0;
    SidecarMode payload_mode = SidecarMode::bitmask;  // what header.mode selects
    float threshold = 0.0f;                           // T, modes 0 and 3
    float d_max = 0.0f;                               // mode 1
    float mean_d = 0.0f;                              // modes 0, 1 and 3
    std::uint32_t group_maps = 0;                     // mode 3: maps per group, as stored
    std::size_t stored_payload_bytes = 0;             // file bytes after the mode's fields
    std::vector<std::uint8_t> payload;                // the payload before compression

    std::size_t blocks_per_map() const { return std::size_t{header.cols} * header.rows; }
    bool has_mean_d() const { return payload_mode != SidecarMode::float16; }
    bool has_threshold() const
    {
        return payload_mode == SidecarMode::bitmask || payload_mode == SidecarMode::gop;
    }
};

// Parses a whole sidecar held in memory. Errors name what is wrong, with no
// message of the file's own (read_sidecar_file adds it).
Result<SidecarContents> parse_sidecar(std::span<const std::uint8_t> file);

// Reads and parses the file at `path`. "Cannot open: {path}" / "Cannot read:
// {path}" with the system's error as cause, or "Not a valid sidecar: {path}"
// caused by what parse_sidecar found.
Result<SidecarContents> read_sidecar_file(const std::string& path);

}  // namespace vantor::dravel
