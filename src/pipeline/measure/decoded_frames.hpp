// The frames of an input file one at a time, for a caller that walks two
// inputs side by side (the measurement pairs an output frame with an input
// frame). The steps are those of Pass 2: every video packet goes to the
// decoder as it is read and every frame ready after it is taken before the
// next packet; at the end of the file the decoder is drained until it has no
// frame left (a decoding error then ends the stream, as in Pass 2). Read
// errors are skipped as for_each_packet skips them, and reading gives up
// after max_consecutive_read_errors in a row.
#pragma once

#include <cstdint>
#include <string>

#include "av/handles.hpp"
#include "common/error.hpp"
#include "pipeline/input/video_input.hpp"

namespace vantor::pipeline {

class DecodedFrames {
public:
    // Opens `path` as open_video_input does (its errors unchanged).
    static Result<DecodedFrames> open(const std::string& path, DecoderThreads threads);

    const VideoInput& input() const noexcept { return input_; }

    // Fills `frame` (unreferencing it first) with the next decoded frame;
    // false once the stream has no more. Fails with FFmpeg's error when a
    // packet cannot be sent or reading keeps failing.
    Result<bool> next(AVFrame& frame);

    // Frames delivered so far.
    std::uint64_t delivered() const noexcept { return delivered_; }

private:
    DecodedFrames(VideoInput input, av::PacketPtr packet)
        : input_(std::move(input)), packet_(std::move(packet))
    {
    }

    VideoInput input_;
    av::PacketPtr packet_;
    bool draining_ = false;
    bool ended_ = false;
    std::uint64_t delivered_ = 0;
};

}  // namespace vantor::pipeline
