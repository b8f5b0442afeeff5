/*
 * Makes small cached files with bitmap subtitles, raw data packets, text or filler bytes, through
 * the FFmpeg libraries or a plain stream instead of the ffmpeg command. The public functions pass
 * a name and a writer to cached_clip, which returns an existing file untouched and otherwise lets
 * the writer fill a temporary that it then renames. A changed writer therefore takes effect only
 * under a new name or in an emptied folder.
 */
#include "support/stream_fixtures.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "av/handles.hpp"
#include "support/media_fixtures.hpp"

namespace vantor::test {

namespace {

// The cached file `name`, made by `write` under a temporary name and renamed
// into place, so that concurrent test processes never see half a file.
template <typename Writer>
std::filesystem::path cached_clip(const std::string& name, Writer write)
{
    const std::filesystem::path target = media_dir() / name;
    if (std::filesystem::exists(target))
        return target;
    std::filesystem::create_directories(media_dir());
    const auto temporary = media_dir() / fmt::format("tmp-{}-{}", ::getpid(), name);
    // If the writer throws, the rename is skipped, so a partial file never gets the final name and
    // the next call starts again.
    write(temporary);
    std::filesystem::rename(temporary, target);
    return target;
}

std::filesystem::path cached_file(const std::string& name, const std::string& bytes)
{
    return cached_clip(name, [&](const std::filesystem::path& path) {
        // The unnamed stream is closed before the lambda returns, so the bytes are written out
        // before the rename.
        std::ofstream(path, std::ios::binary) << bytes;
    });
}

// FFmpeg reports errors as negative values; zero and above pass, including useful results such as
// an encoded size.
void check(int rc, const char* what)
{
    if (rc < 0)
        throw std::runtime_error(fmt::format("{}: FFmpeg error {}", what, rc));
}

// Writes a Matroska file with one subtitle stream: three cues starting at 0, 500 and 1000 ms, each
// shown for 400 ms.
void write_bitmap_track(const std::string& encoder_name, const std::filesystem::path& path)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder_name.c_str());
    if (codec == nullptr)
        throw std::runtime_error("no encoder " + encoder_name);
    av::CodecContextPtr encoder(avcodec_alloc_context3(codec));
    // The canvas must be set before the encoder is opened. The rectangle used below covers x 4 to
    // 19 and y 30 to 37, so it fits inside 64x48.
    encoder->width = 64;
    encoder->height = 48;
    encoder->time_base = AVRational{1, 1000};
    check(avcodec_open2(encoder.get(), codec, nullptr), "open subtitle encoder");

    AVFormatContext* raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, "matroska", path.string().c_str()),
          "create output");
    av::OutputFormatPtr output(raw);
    AVStream* stream = avformat_new_stream(raw, nullptr);
    if (stream == nullptr)
        throw std::runtime_error("cannot add a stream");
    // Copied after opening, so that any extradata the encoder produced while opening reaches the
    // stream.
    check(avcodec_parameters_from_context(stream->codecpar, encoder.get()), "stream parameters");
    stream->time_base = AVRational{1, 1000};
    av_dict_set(&stream->metadata, "language", "fra", 0);
    check(avio_open(&raw->pb, path.string().c_str(), AVIO_FLAG_WRITE), "open file");
    check(avformat_write_header(raw, nullptr), "write header");

    std::vector<std::uint8_t> buffer(1 << 16);
    for (int cue = 0; cue < 3; ++cue) {
        std::array<std::uint8_t, 16 * 8> pixels{};
        // Draws vertical bars four pixels wide in colours 0 to 3, moved on by one colour per cue:
        // lines of cue 0 start with colour 0, those of cue 1 with colour 1.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>((i / 4 + static_cast<std::size_t>(cue)) % 4);
        // One alpha, red, green, blue word per colour: transparent, white, black and red.
        std::array<std::uint32_t, 4> palette{0x00000000u, 0xffffffffu, 0xff000000u, 0xffff0000u};
        AVSubtitleRect rect{};
        rect.type = SUBTITLE_BITMAP;
        rect.x = 4;
        rect.y = 30;
        rect.w = 16;
        rect.h = 8;
        rect.nb_colors = 4;
        // The rectangle only borrows these local arrays, so the subtitle must not go to
        // avsubtitle_free, which would try to free them.
        rect.data[0] = pixels.data();
        rect.linesize[0] = 16;
        rect.data[1] = reinterpret_cast<std::uint8_t*>(palette.data());
        AVSubtitleRect* rects[] = {&rect};
        AVSubtitle subtitle{};
        subtitle.num_rects = 1;
        subtitle.rects = rects;
        subtitle.end_display_time = 400;
        // This time is in microseconds, while the packet's is in milliseconds: cue 2 has 1000000
        // here and 1000 there.
        subtitle.pts = static_cast<std::int64_t>(cue) * 500'000;
        const int size = avcodec_encode_subtitle(encoder.get(), buffer.data(),
                                                 static_cast<int>(buffer.size()), &subtitle);
        check(size, "encode subtitle");
        av::PacketPtr packet = av::make_packet();
        // The encoder returns bare bytes, so the packet gets its own copy and its times are set by
        // hand; the buffer is then free for the next cue.
        check(av_new_packet(packet.get(), size), "packet");
        std::memcpy(packet->data, buffer.data(), static_cast<std::size_t>(size));
        packet->pts = packet->dts = cue * 500;
        packet->duration = 400;
        packet->stream_index = 0;
        check(av_interleaved_write_frame(raw, packet.get()), "write packet");
    }
    // Writes out packets still queued for interleaving and completes the file, so it must come
    // before the rename.
    check(av_write_trailer(raw), "write trailer");
}

// Needs no encoder: setting the codec type and id describes the stream, and the packets are filled
// by hand.
void write_data_track(const std::filesystem::path& path)
{
    AVFormatContext* raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, "mp4", path.string().c_str()),
          "create output");
    av::OutputFormatPtr output(raw);
    AVStream* stream = avformat_new_stream(raw, nullptr);
    if (stream == nullptr)
        throw std::runtime_error("cannot add a stream");
    stream->codecpar->codec_type = AVMEDIA_TYPE_DATA;
    stream->codecpar->codec_id = AV_CODEC_ID_BIN_DATA;
    stream->time_base = AVRational{1, 1000};
    check(avio_open(&raw->pb, path.string().c_str(), AVIO_FLAG_WRITE), "open file");
    check(avformat_write_header(raw, nullptr), "write header");
    for (int i = 0; i < 3; ++i) {
        av::PacketPtr packet = av::make_packet();
        check(av_new_packet(packet.get(), 12), "packet");
        // Each packet gets its own range of values, so its content identifies it: packet 0 holds 0
        // to 11, packet 1 holds 16 to 27, packet 2 holds 32 to 43.
        for (int b = 0; b < 12; ++b)
            packet->data[b] = static_cast<std::uint8_t>(i * 16 + b);
        packet->pts = packet->dts = i * 500;
        packet->duration = 500;
        packet->flags |= AV_PKT_FLAG_KEY;
        packet->stream_index = 0;
        check(av_interleaved_write_frame(raw, packet.get()), "write packet");
    }
    check(av_write_trailer(raw), "write trailer");
}

}  // namespace

// A file already cached under this name wins over the text passed in, so different texts need
// different names.
std::filesystem::path text_fixture(const std::string& name, const std::string& text)
{
    return cached_file(name, text);
}

// Fills 3000 bytes from a fixed seed, with unsigned arithmetic that wraps at 32 bits, so each run
// gives the same content. The top byte is taken because the low bits of such a generator repeat
// after short cycles.
std::filesystem::path stand_in_font(const std::string& name)
{
    std::string bytes(3000, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return cached_file(name, bytes);
}

// The encoder's name is part of the file name, so each encoder gets its own clip: dvdsub gives
// dvdsub_only.mkv.
std::filesystem::path bitmap_subtitle_track(const std::string& encoder)
{
    return cached_clip(fmt::format("{}_only.mkv", encoder), [&](const std::filesystem::path& path) {
        write_bitmap_track(encoder, path);
    });
}

std::filesystem::path data_track() { return cached_clip("bin_data_only.mp4", write_data_track); }

}  // namespace vantor::test
