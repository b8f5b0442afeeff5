/*
 * Pulls packets from a PacketSource through one reused AVPacket and passes on those whose stream
 * is kept, until the end of the file, a handler error or too many failed reads in a row.
 */
#include "pipeline/input/packet_reader.hpp"

#include "av/av_error.hpp"

namespace vantor::pipeline {

PacketSource demuxer_packets(AVFormatContext& input)
{
    return [&input](AVPacket& packet) { return av_read_frame(&input, &packet); };
}

Status for_each_packet(const PacketSource& read, const std::function<bool(int)>& keep,
                       const std::function<Status(const AVPacket&)>& handle)
{
    const av::PacketPtr packet = av::make_packet();
    if (!packet)
        return av::error(AVERROR(ENOMEM));
    int consecutive_errors = 0;
    for (;;) {
        const int ret = read(*packet);
        if (ret == AVERROR_EOF)
            break;
        if (ret < 0) {
            av_packet_unref(packet.get());
            if (++consecutive_errors >= max_consecutive_read_errors)
                return av::error(ret);
            continue;
        }
        // Any successful read resets the count, even for a stream that is not kept: 999 failures,
        // one packet and 999 more failures do not stop the reading.
        consecutive_errors = 0;
        Status handled = keep(packet->stream_index) ? handle(*packet) : success();
        av_packet_unref(packet.get());
        if (!handled)
            return handled;
    }
    return success();
}

}  // namespace vantor::pipeline
