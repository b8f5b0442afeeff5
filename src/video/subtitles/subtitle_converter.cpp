/*
 * Turns the packets of one text subtitle codec into packets of another, with FFmpeg's ASS events
 * as the form between decoder and encoder. `open` builds both contexts, the decoder first because
 * the encoder needs its header. `convert` decodes a packet and times it with `cue_times` in input
 * ticks, then `rescale_cue` in output ticks. Without `sequence_` the cue is encoded at once; with
 * it, the cue waits there and `encode_all` rebuilds an AVSubtitle from each settled one. Both ways
 * end in `encode`, which writes into the shared `buffer_`. Packets must come in stream order, with
 * `finish` after the last.
 */
#include "video/subtitles/subtitle_converter.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "av/av_error.hpp"

namespace vantor::video {

namespace {

// Far more than any cue of text needs; the encoders refuse a cue that does
// not fit rather than cut it.
constexpr std::size_t kCueBufferBytes = 1 << 20;

constexpr AVRational kMilliseconds{1, 1000};

// An AVSubtitle, decoded or built, released on every path.
class DecodedCue {
public:
    // Zeroed, the struct has no rects and a count of 0, so `encode_all` can fill it step by step
    // and leave at any point.
    DecodedCue() { std::memset(&subtitle_, 0, sizeof subtitle_); }
    ~DecodedCue()
    {
        // Frees each rect's text, the rects and their array with FFmpeg's allocator, so whatever
        // is put into the struct must come from av_malloc's family.
        if (decoded_)
            avsubtitle_free(&subtitle_);
    }
    // A copy would free the same rects a second time.
    DecodedCue(const DecodedCue&) = delete;
    DecodedCue& operator=(const DecodedCue&) = delete;

    AVSubtitle& subtitle() noexcept { return subtitle_; }
    void mark_decoded() noexcept { decoded_ = true; }

private:
    AVSubtitle subtitle_;
    bool decoded_ = false;
};

Error cannot_convert(int code) { return av::error("Cannot convert a subtitle", code); }

// The ASS event `line` ("ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,
// Effect,Text", as FFmpeg's decoders give it) with its text on a line of its
// own: the text encoders join the events of one cue without a break.
std::string on_a_new_line(const std::string& line)
{
    // Skips eight commas, so `at` lands on the first character of Text and later commas count as
    // text: "0,0,Default,,0,0,0,,Hi, you" becomes "0,0,Default,,0,0,0,,\NHi, you". A line with
    // fewer commas is returned unchanged.
    std::size_t at = 0;
    for (int field = 0; field < 8; ++field) {
        at = line.find(',', at);
        if (at == std::string::npos)
            return line;
        ++at;
    }
    return line.substr(0, at) + "\\N" + line.substr(at);
}

}  // namespace

CueTimes cue_times(std::int64_t pts, std::int64_t dts, std::int64_t duration,
                   std::uint32_t start_display_ms, std::uint32_t end_display_ms,
                   AVRational time_base)
{
    const std::int64_t stamp = pts != AV_NOPTS_VALUE ? pts : dts;
    if (stamp == AV_NOPTS_VALUE)
        return {};
    CueTimes cue;
    // The start offset moves only the start; both ends count from `stamp`. In millisecond ticks,
    // stamp 1000, duration 2000 and offset 500 give 1500 to 3000, not 3500.
    cue.start = stamp + av_rescale_q(start_display_ms, kMilliseconds, time_base);
    // Decoders say "until further notice" with the largest value.
    if (duration > 0)
        cue.end = stamp + duration;
    else if (end_display_ms > start_display_ms &&
             end_display_ms != std::numeric_limits<std::uint32_t>::max())
        cue.end = stamp + av_rescale_q(end_display_ms, kMilliseconds, time_base);
    return cue;
}

CueTicks rescale_cue(const CueTimes& cue, AVRational from, AVRational to)
{
    if (cue.start == AV_NOPTS_VALUE)
        return {};
    CueTicks ticks;
    // The duration is the difference of the rounded ends, not a rounded length, so cues that touch
    // still touch. With 40 ms ticks, 65 to 130 ms rounds to ticks 2 and 3, duration 1; the 65 ms
    // length rounded alone would give 2 and run into a cue that starts at 130 ms.
    ticks.pts = av_rescale_q(cue.start, from, to);
    if (cue.end != AV_NOPTS_VALUE && cue.end > cue.start)
        ticks.duration = av_rescale_q(cue.end, from, to) - ticks.pts;
    return ticks;
}

Result<SubtitleConverter> SubtitleConverter::open(const AVStream& source, AVCodecID target)
{
    const AVCodec* decoder = avcodec_find_decoder(source.codecpar->codec_id);
    const AVCodec* encoder = avcodec_find_encoder(target);
    if (decoder == nullptr || encoder == nullptr)
        return av::error(AVERROR_DECODER_NOT_FOUND);

    // Owns both contexts from the moment they are allocated, so each early return below frees
    // them.
    SubtitleConverter converter;
    converter.input_time_base_ = source.time_base;
    converter.decoder_.reset(avcodec_alloc_context3(decoder));
    if (!converter.decoder_)
        return av::error(AVERROR(ENOMEM));
    AVCodecContext& in = *converter.decoder_;
    if (const int rc = avcodec_parameters_to_context(&in, source.codecpar); rc < 0)
        return av::error(rc);
    // Codec parameters carry no time base, so the decoder has to be told the unit of the packets'
    // times before it opens.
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
        // The extra zero byte ends the header as a C string and is not counted in
        // `subtitle_header_size`. This has to happen before the encoder opens, since it reads the
        // header then.
        out.subtitle_header = static_cast<std::uint8_t*>(av_mallocz(size + 1));
        if (out.subtitle_header == nullptr)
            return av::error(AVERROR(ENOMEM));
        std::memcpy(out.subtitle_header, in.subtitle_header, size);
        out.subtitle_header_size = in.subtitle_header_size;
    }
    if (const int rc = avcodec_open2(&out, encoder, nullptr); rc < 0)
        return av::error(rc);
    converter.buffer_.resize(kCueBufferBytes);
    // Whether `sequence_` is set decides the path in `convert` and `finish`.
    if (target == AV_CODEC_ID_MOV_TEXT)
        converter.sequence_.emplace();
    return converter;
}

Status SubtitleConverter::output_parameters(AVCodecParameters& parameters) const
{
    if (const int rc = avcodec_parameters_from_context(&parameters, encoder_.get()); rc < 0)
        return av::error(rc);
    return success();
}

Result<std::vector<av::PacketPtr>> SubtitleConverter::convert(const AVPacket& packet,
                                                              AVRational output_time_base)
{
    std::vector<av::PacketPtr> packets;
    av::PacketPtr input = av::make_packet();
    if (!input)
        return cannot_convert(AVERROR(ENOMEM));
    // The decoder works on a reference of its own, which keeps the caller's packet unchanged.
    if (const int rc = av_packet_ref(input.get(), &packet); rc < 0)
        return cannot_convert(rc);

    DecodedCue cue;
    int got = 0;
    if (avcodec_decode_subtitle2(decoder_.get(), &cue.subtitle(), &got, input.get()) < 0)
        return packets;
    if (got == 0)
        return packets;
    // Only from here does the struct hold something to free, also when it turns out to have no
    // rects.
    cue.mark_decoded();
    AVSubtitle& subtitle = cue.subtitle();
    if (subtitle.num_rects == 0)
        return packets;

    const CueTimes times =
        cue_times(packet.pts, packet.dts, packet.duration, subtitle.start_display_time,
                  subtitle.end_display_time, input_time_base_);
    const CueTicks ticks = rescale_cue(times, input_time_base_, output_time_base);
    if (sequence_) {
        // A cue without a time has no place in a sequence.
        if (ticks.pts == AV_NOPTS_VALUE)
            return packets;
        // A duration of 0, from an unknown end or from two ends that round to one tick, becomes an
        // open end, which the start of the next cue closes.
        TimedCue timed{.start = ticks.pts,
                       .end = ticks.duration > 0 ? ticks.pts + ticks.duration : TimedCue::kNoEnd,
                       .lines = {}};
        // Rects without ASS text are left out. A cue left with no lines is still added: its start
        // closes an open-ended cue before it, and it yields no packet itself.
        for (unsigned i = 0; i < subtitle.num_rects; ++i)
            if (subtitle.rects[i]->ass != nullptr)
                timed.lines.emplace_back(subtitle.rects[i]->ass);
        return encode_all(sequence_->add(std::move(timed)), output_time_base);
    }

    // Encoders take cues that start at their own timestamp.
    const std::uint32_t shown_ms = subtitle.end_display_time > subtitle.start_display_time
                                       ? subtitle.end_display_time - subtitle.start_display_time
                                       : 0;
    // `shown_ms` has to be computed before this overwrites the start. Display times of 500 and
    // 2500 become 0 and 2000; the 500 ms are already in `ticks.pts` through `cue_times`.
    subtitle.start_display_time = 0;
    subtitle.end_display_time = shown_ms;
    auto encoded = encode(subtitle, ticks.pts, ticks.duration);
    if (!encoded)
        return std::move(encoded).error();
    // A null packet means the encoder wrote nothing for this cue, which is no error.
    if (encoded.value())
        packets.push_back(std::move(encoded).value());
    return packets;
}

Result<std::vector<av::PacketPtr>> SubtitleConverter::finish(AVRational output_time_base)
{
    if (!sequence_)
        return std::vector<av::PacketPtr>{};
    return encode_all(sequence_->finish(), output_time_base);
}

Result<std::vector<av::PacketPtr>> SubtitleConverter::encode_all(const std::vector<TimedCue>& cues,
                                                                 AVRational output_time_base)
{
    std::vector<av::PacketPtr> packets;
    for (const TimedCue& timed : cues) {
        const std::int64_t duration = timed.end == TimedCue::kNoEnd ? 0 : timed.end - timed.start;
        DecodedCue cue;
        AVSubtitle& subtitle = cue.subtitle();
        // The size is at least 1, since `settle` hands on only stretches that have lines.
        subtitle.rects =
            static_cast<AVSubtitleRect**>(av_calloc(timed.lines.size(), sizeof(AVSubtitleRect*)));
        cue.mark_decoded();
        if (subtitle.rects == nullptr)
            return cannot_convert(AVERROR(ENOMEM));
        for (std::size_t i = 0; i < timed.lines.size(); ++i) {
            auto* rect = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
            if (rect == nullptr)
                return cannot_convert(AVERROR(ENOMEM));
            // Counted only once the rect exists, so a failure further on frees just the rects made
            // so far; a rect whose text could not be copied holds null.
            subtitle.rects[subtitle.num_rects++] = rect;
            rect->type = SUBTITLE_ASS;
            const std::string line = i == 0 ? timed.lines[i] : on_a_new_line(timed.lines[i]);
            rect->ass = av_strdup(line.c_str());
            if (rect->ass == nullptr)
                return cannot_convert(AVERROR(ENOMEM));
        }
        // The field is 32 bits of milliseconds, so a longer duration is held at the maximum
        // instead of wrapping. 180000 ticks of 1/90000 s give 2000; an open end gives 0.
        subtitle.end_display_time = static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(av_rescale_q(duration, output_time_base, kMilliseconds), 0,
                                     std::numeric_limits<std::uint32_t>::max()));
        auto encoded = encode(subtitle, timed.start, duration);
        if (!encoded)
            return std::move(encoded).error();
        if (encoded.value())
            packets.push_back(std::move(encoded).value());
    }
    return packets;
}

Result<av::PacketPtr> SubtitleConverter::encode(const AVSubtitle& subtitle, std::int64_t pts,
                                                std::int64_t duration)
{
    // Each call overwrites `buffer_`, so the bytes are copied into a packet before the next cue.
    const int size = avcodec_encode_subtitle(encoder_.get(), buffer_.data(),
                                             static_cast<int>(buffer_.size()), &subtitle);
    if (size < 0)
        return cannot_convert(size);
    if (size == 0)
        return av::PacketPtr{};

    av::PacketPtr output = av::make_packet();
    if (!output)
        return cannot_convert(AVERROR(ENOMEM));
    // Must come before the times and flags below, because av_new_packet resets the packet's
    // fields.
    if (const int rc = av_new_packet(output.get(), size); rc < 0)
        return cannot_convert(rc);
    std::memcpy(output->data, buffer_.data(), static_cast<std::size_t>(size));
    // The encoder returns bytes only, so the times are set here. Cues are not reordered, hence one
    // value for both stamps.
    output->pts = pts;
    output->dts = pts;
    output->duration = duration;
    output->flags |= AV_PKT_FLAG_KEY;
    return output;
}

}  // namespace vantor::video
