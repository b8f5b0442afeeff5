// Pictures the program allocates and hands to FFmpeg's converters and to the
// encoders. Their SIMD code reads and writes whole vectors, also past the last
// pixel of a line, so a picture is laid out the way FFmpeg's own frame pools
// lay out theirs: every line starts on a boundary of the widest vector any
// library may use on this CPU, every plane is followed by spare bytes, and
// whatever lies outside the visible pixels is zero. A library that reads
// there then reads memory the program gave it, with the same content on
// every run, which keeps the encoded bytes independent of what the allocator
// happened to hand out.
#pragma once

#include <cstddef>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "av/handles.hpp"
#include "common/error.hpp"

namespace vantor::av {

// Line and plane alignment in bytes: 64 (one AVX-512 register), or more if
// FFmpeg reports a wider vector for this CPU.
int picture_alignment();

// Spare bytes guaranteed after the last line of every plane.
inline constexpr std::size_t picture_tail_bytes = 64;

// Gives `frame` (format, width and height set, no buffers yet) its buffers.
Status allocate_picture(AVFrame& frame);

// A new picture of the given format and size.
Result<FramePtr> make_picture(AVPixelFormat format, int width, int height);

}  // namespace vantor::av
