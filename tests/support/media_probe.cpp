/*
 * Opens a media file, records the parameters of its streams, then reads the packets once. Each
 * packet is counted in its stream's entry, and those of the chosen video stream also go through a
 * decoder, which yields the frame count and key frame positions. A file without video gives zero
 * decoded frames.
 */
#include "support/media_probe.hpp"

#include <stdexcept>

#include "av/av_error.hpp"
#include "av/handles.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace vantor::test {

namespace {

void check(int code, const std::string& what)
{
    if (code < 0)
        throw std::runtime_error(what + ": " + av::error_text(code));
}

}  // namespace

MediaInfo probe_media(const std::filesystem::path& path)
{
    AVFormatContext* raw = nullptr;
    check(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), "open " + path.string());
    // Ownership is taken only after a successful open, because avformat_open_input frees the
    // context itself when it fails.
    av::InputFormatPtr input(raw);
    check(avformat_find_stream_info(input.get(), nullptr), "stream info");

    MediaInfo info;
    info.format_name = input->iformat->name;
    // Entries are added in stream order, so a packet's stream_index can index info.streams
    // directly.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* par = input->streams[i]->codecpar;
        StreamInfo s;
        s.index = static_cast<int>(i);
        const char* type = av_get_media_type_string(par->codec_type);
        s.media_type = type ? type : "unknown";
        s.codec_name = avcodec_get_name(par->codec_id);
        s.width = par->width;
        s.height = par->height;
        info.streams.push_back(s);
    }

    // Negative when there is no video; then no decoder is opened and no packet matches the index
    // below.
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    av::CodecContextPtr decoder;
    if (video >= 0) {
        const AVCodecParameters* par = input->streams[video]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (codec == nullptr)
            throw std::runtime_error("no decoder");
        decoder.reset(avcodec_alloc_context3(codec));
        check(avcodec_parameters_to_context(decoder.get(), par), "parameters");
        check(avcodec_open2(decoder.get(), codec, nullptr), "open decoder");
    }

    av::PacketPtr packet = av::make_packet();
    av::FramePtr frame = av::make_frame();
    // Must run after each sent packet, since a decoder with unread frames may refuse the next one.
    // The count is read before it is raised, so the first frame has index 0.
    auto receive_all = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            if (frame->key_frame)
                info.key_frame_indices.push_back(info.decoded_frames);
            ++info.decoded_frames;
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        StreamInfo& s = info.streams.at(static_cast<std::size_t>(packet->stream_index));
        ++s.packets;
        s.payload_bytes += static_cast<std::uint64_t>(packet->size);
        if (packet->stream_index == video) {
            check(avcodec_send_packet(decoder.get(), packet.get()), "send packet");
            receive_all();
        }
        av_packet_unref(packet.get());
    }
    if (decoder) {
        // The null packet marks the end of input; without it, frames held back for reordering
        // would not be counted.
        check(avcodec_send_packet(decoder.get(), nullptr), "drain");
        receive_all();
    }
    return info;
}

}  // namespace vantor::test
