// Raw DEFLATE (RFC 1951) decompression through zlib, for reading sidecar
// payloads back. The caller states how many bytes the stream must inflate to
// (the sidecar header fixes it), so the output is allocated once, never grows
// past that size, and a stream that yields more or fewer bytes, stops short
// of its end or is followed by other data is an error.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"

namespace vantor::dravel {

// DEFLATE cannot compress better than 1032:1 (a 258-byte match in about two
// bits), so a stream of n bytes never inflates to more than this many bytes.
std::uint64_t raw_inflate_bound(std::uint64_t compressed_bytes);

// Inflates `input`, which must hold exactly one complete raw DEFLATE stream,
// into exactly `expected_bytes` bytes.
Result<std::vector<std::uint8_t>> inflate_raw_exact(std::span<const std::uint8_t> input,
                                                    std::size_t expected_bytes);

}  // namespace vantor::dravel
