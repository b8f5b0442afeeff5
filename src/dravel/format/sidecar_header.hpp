// The fixed 32-byte header that opens every .dravel sidecar, and the
// little-endian byte writers the sidecar is built with.
//
// Layout: "DRVL", u16 version (2), u16 width, u16 height, u16 block size,
// u16 map columns, u16 map rows, u32 map count, u32 frame-rate numerator,
// u32 frame-rate denominator, u8 mode, three zero bytes. Values wider than
// a 16-bit slot keep their low 16 bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantor::dravel {

inline constexpr std::size_t kSidecarHeaderBytes = 32;
inline constexpr std::uint16_t kSidecarVersion = 2;

struct SidecarHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t block_size = 0;
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
    std::uint32_t map_count = 0;
    std::uint32_t frame_rate_num = 0;
    std::uint32_t frame_rate_den = 0;
    std::uint8_t mode = 0;  // stored as given, even when not a known mode
};

std::array<std::uint8_t, kSidecarHeaderBytes> encode_sidecar_header(const SidecarHeader& header);

void append_u16_le(std::vector<std::uint8_t>& out, std::uint16_t value);
void append_u32_le(std::vector<std::uint8_t>& out, std::uint32_t value);
// The IEEE 754 bits of `value`, little-endian.
void append_f32_le(std::vector<std::uint8_t>& out, float value);

}  // namespace vantor::dravel
