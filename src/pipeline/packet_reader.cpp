/*
 * Gathers the wanted packets of a source into one list; the demuxer version only wraps
 * av_read_frame and leaves the error counting to the general loop.
 */
#include "pipeline/packet_reader.hpp"

#include "av/av_error.hpp"

namespace vantor::pipeline {

Result<std::vector<av::PacketPtr>> collect_packets_from(
    const std::function<int(AVPacket&)>& read, const std::function<bool(int)>& keep)
{
    std::vector<av::PacketPtr> packets;
    av::PacketPtr packet;
    int consecutive_errors = 0;
    for (;;) {
        // A packet that was not kept was unreferenced and is reused as is.
        if (!packet) {
            packet = av::make_packet();
            if (!packet)
                return av::error(AVERROR(ENOMEM));
        }
        const int ret = read(*packet);
        if (ret == AVERROR_EOF)
            break;
        if (ret < 0) {
            av_packet_unref(packet.get());
            // Only an unbroken run of failures ends the reading: 999 errors, one good packet and
            // 999 more errors pass, but a 1000th in a row returns its code, and the packets
            // gathered so far are dropped.
            if (++consecutive_errors >= max_consecutive_read_errors)
                return av::error(ret);
            continue;
        }
        consecutive_errors = 0;
        // Moving the packet out leaves the pointer null, so the next round allocates a new one.
        if (keep(packet->stream_index))
            packets.push_back(std::move(packet));
        else
            av_packet_unref(packet.get());
    }
    return packets;
}

Result<std::vector<av::PacketPtr>> collect_packets(AVFormatContext& input,
                                                   const std::function<bool(int)>& keep)
{
    return collect_packets_from(
        [&input](AVPacket& packet) { return av_read_frame(&input, &packet); }, keep);
}

}  // namespace vantor::pipeline
