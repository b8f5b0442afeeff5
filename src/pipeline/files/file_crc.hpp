// The CRC-32 the work folder's files and the maps are checked with.
#pragma once

#include <cstdint>
#include <span>

namespace vantor::pipeline {

// CRC-32 (as zlib computes it) of `bytes`, continuing from `crc`.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

}  // namespace vantor::pipeline
