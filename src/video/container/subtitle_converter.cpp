/*
 * Turns text subtitle packets from one codec into another by decoding each to an AVSubtitle and
 * encoding that again. open() prepares decoder and encoder once, output_parameters() then
 * describes the encoder's stream, and convert() handles one packet per call. Times do not pass
 * through the encoder: cue_times works them out in the input time base, rescale_cue moves them to
 * the output's, and convert() stamps them on the new packet. One buffer serves all cues, so each
 * result is copied out of it.
 */
#include "video/container/subtitle_converter.hpp"

#include <cstring>
#include <limits>

#include "av/av_error.hpp"

namespace vantor::video {

namespace {

// Far more than any cue of text needs; the encoders refuse a cue that does
// not fit rather than cut it.
constexpr std::size_t kCueBufferBytes = 1 << 20;

// The unit of an AVSubtitle's start and end display times.
constexpr AVRational kMilliseconds{1, 1000};

// An AVSubtitle released on every path.
class DecodedCue {
public:
    DecodedCue() { std::memset(&subtitle_, 0, sizeof subtitle_); }
    ~DecodedCue()
    {
        // Only a subtitle the decoder reported as complete is released here, hence mark_decoded().
        if (decoded_)
            avsubtitle_free(&subtitle_);
    }
    // A copy would share the same rectangles and free them twice.
    DecodedCue(const DecodedCue&) = delete;
    DecodedCue& operator=(const DecodedCue&) = delete;

    AVSubtitle& subtitle() noexcept { return subtitle_; }
    void mark_decoded() noexcept { decoded_ = true; }

private:
    AVSubtitle subtitle_;
    bool decoded_ = false;
};

Error cannot_convert(int code)
{
    return av::error("Cannot convert a subtitle", code);
}

}  // namespace

// Display times are offsets in milliseconds from the packet's stamp. In a 1/1000 base, pts 5000
// with start 200 begins at 5200; a duration of 2000 ends it at 7000, counted from the stamp and
// not from the shifted start. With duration 0 and end 2500 it ends at 7500.
CueTimes cue_times(std::int64_t pts, std::int64_t dts, std::int64_t duration,
                   std::uint32_t start_display_ms, std::uint32_t end_display_ms,
                   AVRational time_base)
{
    const std::int64_t stamp = pts != AV_NOPTS_VALUE ? pts : dts;
    if (stamp == AV_NOPTS_VALUE)
        return {};
    CueTimes cue;
    cue.start = stamp + av_rescale_q(start_display_ms, kMilliseconds, time_base);
    // Decoders say "until further notice" with the largest value.
    if (duration > 0)
        cue.end = stamp + duration;
    else if (end_display_ms > start_display_ms &&
             end_display_ms != std::numeric_limits<std::uint32_t>::max())
        cue.end = stamp + av_rescale_q(end_display_ms, kMilliseconds, time_base);
    return cue;
}

// The duration is the difference of the two rescaled ends, so that a cue ends on the tick where
// one starting at that moment begins. From 1/1000 to 1/25, a cue from 50 to 100 gets pts 1 and end
// 3, so duration 2; rescaling its length of 50 alone would give 1.
CueTicks rescale_cue(const CueTimes& cue, AVRational from, AVRational to)
{
    if (cue.start == AV_NOPTS_VALUE)
        return {};
    CueTicks ticks;
    ticks.pts = av_rescale_q(cue.start, from, to);
    if (cue.end != AV_NOPTS_VALUE && cue.end > cue.start)
        ticks.duration = av_rescale_q(cue.end, from, to) - ticks.pts;
    return ticks;
}

// The decoder is opened before the encoder is set up because opening it is what provides the ASS
// header copied below. On any early return the contexts made so far are released with `converter`.
Result<SubtitleConverter> SubtitleConverter::open(const AVStream& source, AVCodecID target)
{
    const AVCodec* decoder = avcodec_find_decoder(source.codecpar->codec_id);
    const AVCodec* encoder = avcodec_find_encoder(target);
    if (decoder == nullptr || encoder == nullptr)
        return av::error(AVERROR_DECODER_NOT_FOUND);

    SubtitleConverter converter;
    converter.input_time_base_ = source.time_base;
    converter.decoder_.reset(avcodec_alloc_context3(decoder));
    if (!converter.decoder_)
        return av::error(AVERROR(ENOMEM));
    AVCodecContext& in = *converter.decoder_;
    if (const int rc = avcodec_parameters_to_context(&in, source.codecpar); rc < 0)
        return av::error(rc);
    // Tells the decoder what unit the packets' times are in.
    in.pkt_timebase = source.time_base;
    if (const int rc = avcodec_open2(&in, decoder, nullptr); rc < 0)
        return av::error(rc);

    converter.encoder_.reset(avcodec_alloc_context3(encoder));
    if (!converter.encoder_)
        return av::error(AVERROR(ENOMEM));
    AVCodecContext& out = *converter.encoder_;
    out.time_base = source.time_base;
    // The text encoders read the styles of the decoder's ASS header; the
    // context frees its copy.
    if (in.subtitle_header != nullptr && in.subtitle_header_size > 0) {
        const auto size = static_cast<std::size_t>(in.subtitle_header_size);
        // One zeroed byte more than the header, so that it is also a terminated string.
        out.subtitle_header = static_cast<std::uint8_t*>(av_mallocz(size + 1));
        if (out.subtitle_header == nullptr)
            return av::error(AVERROR(ENOMEM));
        std::memcpy(out.subtitle_header, in.subtitle_header, size);
        out.subtitle_header_size = in.subtitle_header_size;
    }
    if (const int rc = avcodec_open2(&out, encoder, nullptr); rc < 0)
        return av::error(rc);
    converter.buffer_.resize(kCueBufferBytes);
    return converter;
}

Status SubtitleConverter::output_parameters(AVCodecParameters& parameters) const
{
    if (const int rc = avcodec_parameters_from_context(&parameters, encoder_.get()); rc < 0)
        return av::error(rc);
    return success();
}

// Gives a packet, an error, or a null packet when there is nothing to write; callers must tell the
// last from a failure.
Result<av::PacketPtr> SubtitleConverter::convert(const AVPacket& packet,
                                                 AVRational output_time_base)
{
    av::PacketPtr input = av::make_packet();
    if (!input)
        return cannot_convert(AVERROR(ENOMEM));
    // The caller's packet is const while the decoder wants a mutable one, so it gets its own
    // reference.
    if (const int rc = av_packet_ref(input.get(), &packet); rc < 0)
        return cannot_convert(rc);

    DecodedCue cue;
    int got = 0;
    // A packet that does not decode is skipped like an empty one and does not end the conversion.
    if (avcodec_decode_subtitle2(decoder_.get(), &cue.subtitle(), &got, input.get()) < 0)
        return av::PacketPtr{};
    if (got == 0)
        return av::PacketPtr{};
    // Done before the checks that follow, so that each later return frees the cue.
    cue.mark_decoded();
    AVSubtitle& subtitle = cue.subtitle();
    if (subtitle.num_rects == 0)
        return av::PacketPtr{};

    // Has to come before the display times are rewritten below, as it reads the original ones.
    const CueTimes times =
        cue_times(packet.pts, packet.dts, packet.duration, subtitle.start_display_time,
                  subtitle.end_display_time, input_time_base_);
    const CueTicks ticks = rescale_cue(times, input_time_base_, output_time_base);
    // Encoders take cues that start at their own timestamp.
    const std::uint32_t shown_ms =
        subtitle.end_display_time > subtitle.start_display_time
            ? subtitle.end_display_time - subtitle.start_display_time
            : 0;
    // A cue shown from 200 to 2500 ms becomes 0 to 2300; the 200 ms are not lost, being already
    // part of ticks.pts.
    subtitle.start_display_time = 0;
    subtitle.end_display_time = shown_ms;

    const int size = avcodec_encode_subtitle(encoder_.get(), buffer_.data(),
                                             static_cast<int>(buffer_.size()), &subtitle);
    if (size < 0)
        return cannot_convert(size);
    if (size == 0)
        return av::PacketPtr{};

    av::PacketPtr output = av::make_packet();
    if (!output)
        return cannot_convert(AVERROR(ENOMEM));
    if (const int rc = av_new_packet(output.get(), size); rc < 0)
        return cannot_convert(rc);
    // The next call overwrites the buffer, so the packet needs its own copy.
    std::memcpy(output->data, buffer_.data(), static_cast<std::size_t>(size));
    output->pts = ticks.pts;
    // Cues are not reordered, so decoding and presentation times are equal.
    output->dts = ticks.pts;
    output->duration = ticks.duration;
    output->flags |= AV_PKT_FLAG_KEY;
    return output;
}

}  // namespace vantor::video
