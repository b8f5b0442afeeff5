#include "pipeline/segments/segment_packets.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "av/av_error.hpp"
#include "pipeline/segments/plan/split_points.hpp"

namespace vantor::pipeline {

namespace {

// Reads the input's video packets until `start_pts`'s key packet is in
// `found`. False when a packet shown later comes first (the key frame was
// passed) or the input ends; read errors are passed over as Pass 1 does.
bool read_to_key(VideoInput& input, std::int64_t start_pts, AVPacket& found)
{
    int consecutive_errors = 0;
    for (;;) {
        av_packet_unref(&found);
        const int ret = av_read_frame(input.format_context.get(), &found);
        if (ret == AVERROR_EOF)
            return false;
        if (ret < 0) {
            if (++consecutive_errors >= max_consecutive_read_errors)
                return false;
            continue;
        }
        consecutive_errors = 0;
        if (found.stream_index != input.stream_index || found.pts == AV_NOPTS_VALUE)
            continue;
        // Every packet before the key frame is shown before it (the plan
        // chose it so): a packet shown later lies after it.
        if (found.pts > start_pts)
            return false;
        if (found.pts == start_pts && (found.flags & AV_PKT_FLAG_KEY) != 0)
            return true;
    }
}

Status reopen_container(VideoInput& input, const std::string& path)
{
    AVFormatContext* opened = nullptr;
    if (const int ret = avformat_open_input(&opened, path.c_str(), nullptr, nullptr); ret < 0)
        return av::error("Cannot open: " + path, ret);
    av::InputFormatPtr container(opened);
    if (const int ret = avformat_find_stream_info(container.get(), nullptr); ret < 0)
        return av::error("Cannot open: " + path, ret);
    input.format_context = std::move(container);
    return success();
}

}  // namespace

SegmentPackets::SegmentPackets(VideoInput& input, std::int64_t next_start, bool with_next_key)
    : input_(&input),
      next_start_(next_start),
      with_next_key_(with_next_key),
      first_(av::make_packet())
{
}

Result<SegmentPackets> SegmentPackets::open(VideoInput& input, const Plan& plan,
                                            std::uint32_t segment, bool with_next_key)
{
    const std::int64_t next_start =
        segment + 1 < plan.segment_count() ? plan.segments[segment + 1].start_pts : kNoPts;
    SegmentPackets packets(input, next_start, with_next_key);
    if (!packets.first_)
        return av::error(AVERROR(ENOMEM));
    if (segment == 0)
        return packets;

    const PlannedSegment& planned = plan.segments[segment];
    const std::int64_t target = planned.key_dts == kNoPts
                                    ? planned.start_pts
                                    : std::min(planned.key_dts, planned.start_pts);
    const bool sought = av_seek_frame(input.format_context.get(), input.stream_index, target,
                                      AVSEEK_FLAG_BACKWARD) >= 0;
    packets.holding_first_ = true;
    if (sought && read_to_key(input, planned.start_pts, *packets.first_))
        return packets;
    // The demuxer's index led past the key frame: read from the start.
    VANTOR_TRY(reopen_container(input, plan.input.path));
    if (read_to_key(input, planned.start_pts, *packets.first_))
        return packets;
    return Error(fmt::format("Cannot find the key frame segment {} starts with (pts {}) in {}",
                             segment, planned.start_pts, plan.input.path));
}

PacketSource SegmentPackets::source()
{
    return [this](AVPacket& packet) { return read(packet); };
}

int SegmentPackets::read(AVPacket& packet)
{
    if (ended_)
        return AVERROR_EOF;
    if (holding_first_) {
        holding_first_ = false;
        av_packet_move_ref(&packet, first_.get());
        return 0;
    }
    for (;;) {
        const int ret = av_read_frame(input_->format_context.get(), &packet);
        if (ret < 0)
            return ret;
        if (packet.stream_index != input_->stream_index) {
            av_packet_unref(&packet);
            continue;
        }
        if (next_start_ != kNoPts && packet.pts != AV_NOPTS_VALUE && packet.pts >= next_start_) {
            // The next segment's key packet is the first shown that late.
            ended_ = true;
            if (with_next_key_)
                return 0;
            av_packet_unref(&packet);
            return AVERROR_EOF;
        }
        return 0;
    }
}

}  // namespace vantor::pipeline
