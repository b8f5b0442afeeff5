// Room for the analysis maps, looked at before Pass 1 starts: the maps of a
// long input take gigabytes in the temporary directory (4 bytes per block per
// frame), and a user should learn at the start, not after an hour of
// analysis, that they will not fit. The need is estimated from the length the
// input announces, which a damaged file can overstate wildly, so a shortfall
// is a warning, not a refusal; running out of room is still an error when a
// write fails. An input of unknown length is not looked at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantor::pipeline {

// Bytes the maps of `frames` frames take: one map per frame after the first
// (saturates instead of wrapping).
std::uint64_t spill_bytes_needed(std::uint64_t frames, std::uint64_t blocks_per_map);

// "Warning: the analysis maps need about ..." when `needed` exceeds
// `available`, no newline; nothing otherwise.
std::optional<std::string> spill_space_warning(std::uint64_t needed, std::uint64_t available,
                                               const std::string& directory);

// The same with the space free for this user in `directory`; nothing when the
// file system cannot tell.
std::optional<std::string> check_spill_space(const std::string& directory,
                                             std::uint64_t estimated_frames,
                                             std::uint64_t blocks_per_map);

}  // namespace vantor::pipeline
