// Re-encoding a text subtitle stream into another text format the output
// container takes (SubRip, ASS or WebVTT into MP4's mov_text; mov_text into
// Matroska's SubRip): each packet is decoded to its cue with libavcodec and
// encoded again. The cue's text and its line breaks survive; styling goes as
// far as the target format has words for it (ASS styles and positions mostly
// do not survive in mov_text or SubRip).
//
// Timing does not go through the decoder's microsecond clock: a cue starts at
// its packet's own timestamp and ends where the packet's duration ends, and
// both ends are rescaled once, to the nearest tick of the output stream, so
// the output is exact to its container's precision.
//
// mov_text shows one cue at a time, so cues that overlap are made into cues
// that follow one another before they become mov_text (sequential_cues.hpp);
// such cues are handed on one cue late, and the last ones by `finish`.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "av/handles.hpp"
#include "common/error.hpp"
#include "video/subtitles/sequential_cues.hpp"

namespace vantor::video {

class SubtitleConverter {
public:
    // Opens a decoder for `source` and an encoder of `target`; fails with
    // FFmpeg's reason when either is missing or refuses to open.
    static Result<SubtitleConverter> open(const AVStream& source, AVCodecID target);

    SubtitleConverter(SubtitleConverter&&) noexcept = default;
    SubtitleConverter& operator=(SubtitleConverter&&) noexcept = default;
    ~SubtitleConverter() = default;

    // The codec parameters of the output stream (codec and codec data).
    Status output_parameters(AVCodecParameters& parameters) const;

    // The packets of the converted cues that `packet` settles, in
    // `output_time_base`: its own cue, or for mov_text the cues before it.
    // None when `packet` holds no cue: an empty or damaged packet (the
    // decoder cannot read it and the cue is passed over, as damaged video
    // is). `packet` is left as it was.
    Result<std::vector<av::PacketPtr>> convert(const AVPacket& packet, AVRational output_time_base);

    // The packets of the cues still held back, at the end of the stream.
    Result<std::vector<av::PacketPtr>> finish(AVRational output_time_base);

private:
    SubtitleConverter() = default;

    // The packet of the cue `subtitle`, shown from `pts` for `duration`.
    Result<av::PacketPtr> encode(const AVSubtitle& subtitle, std::int64_t pts,
                                 std::int64_t duration);
    Result<std::vector<av::PacketPtr>> encode_all(const std::vector<TimedCue>& cues,
                                                  AVRational output_time_base);

    av::CodecContextPtr decoder_;
    av::CodecContextPtr encoder_;
    AVRational input_time_base_{0, 1};
    std::vector<std::uint8_t> buffer_;
    // Set when the target shows one cue at a time (mov_text).
    std::optional<SequentialCues> sequence_;
};

// When a cue is shown, in ticks of the input stream: from its packet's
// timestamp (the decode timestamp if it has none) moved on by the decoder's
// start offset, to the end of the packet's duration, or, without one, to the
// end the decoder read from the cue. `end` is AV_NOPTS_VALUE when neither is
// known, both are when the packet has no timestamp at all.
struct CueTimes {
    std::int64_t start = AV_NOPTS_VALUE;
    std::int64_t end = AV_NOPTS_VALUE;
};
CueTimes cue_times(std::int64_t pts, std::int64_t dts, std::int64_t duration,
                   std::uint32_t start_display_ms, std::uint32_t end_display_ms,
                   AVRational time_base);

// The cue's timestamp and duration in `to`: each end rounded once to the
// nearest tick. A missing end leaves the duration 0.
struct CueTicks {
    std::int64_t pts = AV_NOPTS_VALUE;
    std::int64_t duration = 0;
};
CueTicks rescale_cue(const CueTimes& cue, AVRational from, AVRational to);

}  // namespace vantor::video
