/*
 * Serialises the sidecar header field by field through little-endian writers that append to a byte
 * vector. The writers shift values instead of copying memory, so the bytes are the same on any
 * host.
 */
#include "dravel/format/sidecar_header.hpp"

#include <algorithm>
#include <bit>

namespace vantor::dravel {
namespace {

// Drops the high half without an error: 70000 is stored as 4464.
std::uint16_t low16(std::uint32_t value) { return static_cast<std::uint16_t>(value & 0xFFFFu); }

}  // namespace

void append_u16_le(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFFu));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void append_u32_le(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    // Lowest byte first: 0x01020304 becomes 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFFu));
}

void append_f32_le(std::vector<std::uint8_t>& out, float value)
{
    append_u32_le(out, std::bit_cast<std::uint32_t>(value));
}

// The appended fields must total exactly kSidecarHeaderBytes, or the final copy would overrun the
// array or leave a zero tail: 4 magic bytes, six 16-bit and three 32-bit values, the mode byte and
// 3 zeros make 32.
std::array<std::uint8_t, kSidecarHeaderBytes> encode_sidecar_header(const SidecarHeader& header)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kSidecarHeaderBytes);
    for (char c : {'D', 'R', 'V', 'L'})
        bytes.push_back(static_cast<std::uint8_t>(c));
    append_u16_le(bytes, kSidecarVersion);
    append_u16_le(bytes, low16(header.width));
    append_u16_le(bytes, low16(header.height));
    append_u16_le(bytes, low16(header.block_size));
    append_u16_le(bytes, low16(header.cols));
    append_u16_le(bytes, low16(header.rows));
    append_u32_le(bytes, header.map_count);
    append_u32_le(bytes, header.frame_rate_num);
    append_u32_le(bytes, header.frame_rate_den);
    bytes.push_back(header.mode);
    bytes.insert(bytes.end(), 3, 0);

    std::array<std::uint8_t, kSidecarHeaderBytes> encoded{};
    std::copy(bytes.begin(), bytes.end(), encoded.begin());
    return encoded;
}

}  // namespace vantor::dravel
