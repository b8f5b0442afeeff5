// A sidecar reader for the tests only (the program never reads sidecars):
// parses the header and the mode fields, inflates the raw deflate stream with
// zlib and undoes the XOR chain, so tests compare what a consumer would see.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

namespace vantor::dravel::test {

inline std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

inline std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b.at(at)) | (static_cast<std::uint32_t>(b.at(at + 1)) << 8) |
           (static_cast<std::uint32_t>(b.at(at + 2)) << 16) | (static_cast<std::uint32_t>(b.at(at + 3)) << 24);
}

inline float f32_at(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::bit_cast<float>(u32_at(b, at));
}

// Inflates one complete raw deflate stream that must span all of `in`.
inline std::vector<std::uint8_t> inflate_raw(const std::uint8_t* in, std::size_t size)
{
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK)
        throw std::runtime_error("inflateInit2 failed");
    s.next_in = const_cast<Bytef*>(in);
    s.avail_in = static_cast<uInt>(size);
    std::vector<std::uint8_t> out;
    int code = Z_OK;
    while (code == Z_OK) {
        std::uint8_t chunk[4096];
        s.next_out = chunk;
        s.avail_out = sizeof chunk;
        code = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - s.avail_out));
        if (code == Z_BUF_ERROR)
            break;
    }
    const bool complete = code == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    if (!complete)
        throw std::runtime_error("not one complete raw deflate stream");
    return out;
}

struct ReadSidecar {
    std::string magic;
    std::uint16_t version = 0, width = 0, height = 0, block_size = 0, cols = 0, rows = 0;
    std::uint32_t map_count = 0, rate_num = 0, rate_den = 0;
    std::uint8_t mode = 0;
    std::uint8_t reserved[3] = {1, 1, 1};
    float field_a = 0.0f;  // T (modes 0, 3) or d_max (mode 1)
    float mean_d = 0.0f;   // modes 0, 1, 3
    std::uint32_t group_length = 0;  // mode 3
    std::vector<std::uint8_t> payload;  // inflated (0, 1, 3) or raw (2 and others)
    std::size_t compressed_bytes = 0;
};

inline ReadSidecar read_sidecar(const std::vector<std::uint8_t>& b)
{
    if (b.size() < 32)
        throw std::runtime_error("shorter than a header");
    ReadSidecar r;
    r.magic.assign(b.begin(), b.begin() + 4);
    r.version = u16_at(b, 4);
    r.width = u16_at(b, 6);
    r.height = u16_at(b, 8);
    r.block_size = u16_at(b, 10);
    r.cols = u16_at(b, 12);
    r.rows = u16_at(b, 14);
    r.map_count = u32_at(b, 16);
    r.rate_num = u32_at(b, 20);
    r.rate_den = u32_at(b, 24);
    r.mode = b[28];
    std::memcpy(r.reserved, b.data() + 29, 3);

    std::size_t stream_at = 0;
    switch (r.mode) {
    case 0:
    case 1:
        r.field_a = f32_at(b, 32);
        r.mean_d = f32_at(b, 36);
        stream_at = 40;
        break;
    case 3:
        r.field_a = f32_at(b, 32);
        r.mean_d = f32_at(b, 36);
        r.group_length = u32_at(b, 40);
        stream_at = 44;
        break;
    default:
        r.payload.assign(b.begin() + 32, b.end());
        return r;
    }
    r.compressed_bytes = b.size() - stream_at;
    r.payload = inflate_raw(b.data() + stream_at, r.compressed_bytes);
    return r;
}

// Mode 0: recovers the plain bitmasks from the XOR chain.
inline std::vector<std::uint8_t> undo_xor_chain(const std::vector<std::uint8_t>& stored, std::size_t mask_bytes)
{
    std::vector<std::uint8_t> plain(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i)
        plain[i] = i < mask_bytes ? stored[i] : static_cast<std::uint8_t>(stored[i] ^ plain[i - mask_bytes]);
    return plain;
}

// Whether block `i` of the bitmask starting at `mask` is set.
inline bool bit_of(const std::vector<std::uint8_t>& masks, std::size_t mask_offset, std::size_t i)
{
    return (masks.at(mask_offset + i / 8) >> (7 - i % 8)) & 1u;
}

}  // namespace vantor::dravel::test
