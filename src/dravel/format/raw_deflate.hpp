// Raw DEFLATE (RFC 1951) compression through zlib: a bare stream with no
// zlib or gzip header or trailer, which is how the sidecar stores its
// compressed payloads. Any raw-inflate decoder reads it back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"

namespace vantor::dravel {

inline constexpr int kSidecarDeflateLevel = 6;

// Compresses all of `input` as one stream and appends it to `out`; returns
// the number of bytes appended. An empty input still gives a (tiny) stream.
Result<std::size_t> append_raw_deflate(std::span<const std::uint8_t> input, int level,
                                       std::vector<std::uint8_t>& out);

}  // namespace vantor::dravel
