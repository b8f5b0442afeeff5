// Whether an H.264 packet holds an IDR picture, read from its NAL unit
// headers. Only an IDR picture empties the decoder's reference list: after any
// other key frame a picture may still refer to one before it, so a decoder
// that starts there can give other pixels. Pure: bytes only.
#pragma once

#include <cstdint>
#include <span>

namespace vantor::pipeline {

// The NAL length size (1 to 4) an avcC record declares (the extradata of
// H.264 in MP4 and Matroska), or 0 when the extradata is no such record and
// the packets use start codes.
int h264_length_size(std::span<const std::uint8_t> extradata);

// True when a NAL unit of type 5 (a slice of an IDR picture) is in `packet`,
// whose units are prefixed by their length in `length_size` bytes, or
// separated by start codes when `length_size` is 0.
bool h264_has_idr(std::span<const std::uint8_t> packet, int length_size);

}  // namespace vantor::pipeline
