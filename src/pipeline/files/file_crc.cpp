/*
 * Feeds a byte span through zlib's CRC-32, in pieces when it is very long.
 */
#include "pipeline/files/file_crc.hpp"

#include <algorithm>
#include <climits>

#include <zlib.h>

namespace vantor::pipeline {

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes, std::uint32_t crc)
{
    uLong value = crc;
    while (!bytes.empty()) {
        // zlib takes a 32-bit length, so 5 GiB needs two calls, each continuing from `value`.
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(bytes.size(), UINT_MAX));
        value = ::crc32(value, bytes.data(), chunk);
        bytes = bytes.subspan(chunk);
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace vantor::pipeline
