/*
 * Reads an input's packets once, without decoding them, to record the facts about the video stream
 * that planning needs. The container's properties are taken first, then for_each_packet adds an
 * entry for each video packet, marking where decoding can start afresh.
 */
#include "pipeline/segments/plan/input_scan.hpp"

#include <span>

#include "dravel/analysis/dravel_analyser.hpp"

#include "pipeline/input/packet_reader.hpp"
#include "pipeline/input/video_input.hpp"
#include "pipeline/segments/plan/h264_idr.hpp"

namespace vantor::pipeline {

Result<InputScan> scan_input(const std::string& path)
{
    init_ffmpeg();
    auto opened = open_video_input(path);
    if (!opened)
        return std::move(opened).error();
    VideoInput& input = opened.value();
    AVFormatContext& container = *input.format_context;
    const AVStream& stream = *container.streams[input.stream_index];

    InputScan scan;
    scan.video_stream = input.stream_index;
    scan.time_base_num = input.time_base.num;
    scan.time_base_den = input.time_base.den;
    // An input without an I/O context counts as not seekable.
    scan.seekable = container.pb != nullptr && (container.pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
    scan.video_line = video_line(input);
    scan.estimated_frames = input.estimated_frames;
    scan.picture = {.width = input.width,
                    .height = input.height,
                    .frame_rate_num = input.frame_rate_num,
                    .frame_rate_den = input.frame_rate_den};
    // Both block sizes are measured, so the scan holds whichever map size is wanted later. The
    // product is widened to 64 bits before multiplying.
    for (const std::uint16_t block : {std::uint16_t{8}, std::uint16_t{4}}) {
        const dravel::MapGrid grid = dravel::map_grid(input.width, input.height, block);
        (block == 8 ? scan.blocks_per_map_8 : scan.blocks_per_map_4) =
            std::uint64_t{grid.cols} * grid.rows;
    }

    // Only an IDR picture of H.264 is sure to start afresh; every other codec
    // the program reads starts afresh at its key frames.
    const bool h264 = stream.codecpar->codec_id == AV_CODEC_ID_H264;
    // Negative sizes become 0, since the cast would turn them into huge lengths. For other codecs
    // the value is not used.
    const int length_size =
        h264 ? h264_length_size(
                   {stream.codecpar->extradata,
                    static_cast<std::size_t>(std::max(stream.codecpar->extradata_size, 0))})
             : 0;
    const int video = input.stream_index;
    VANTOR_TRY(for_each_packet(
        demuxer_packets(container), [video](int index) { return index == video; },
        [&](const AVPacket& packet) -> Status {
            VideoPacketFacts facts;
            facts.pts = packet.pts == AV_NOPTS_VALUE ? kNoPts : packet.pts;
            facts.duration = packet.duration;
            facts.key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
            // An H.264 key frame without an IDR slice keeps `key` but not `clean_start`.
            facts.clean_start =
                facts.key &&
                (!h264 ||
                 h264_has_idr({packet.data, static_cast<std::size_t>(std::max(packet.size, 0))},
                              length_size));
            // Both lists grow together, so index i means the same packet in each. The order is the
            // demuxer's, so pts values need not rise.
            scan.packets.push_back(facts);
            scan.dts.push_back(packet.dts == AV_NOPTS_VALUE ? kNoPts : packet.dts);
            return success();
        }));
    return scan;
}

}  // namespace vantor::pipeline
