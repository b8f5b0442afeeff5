/*
 * Encodes an RGB image to PNG in memory and then writes the bytes to a file. encode_png opens
 * FFmpeg's PNG encoder, copies the pixels into a frame and takes back one packet. write_png opens
 * the target only once that packet exists, because opening it truncates what was there. A failed
 * encode thus leaves an existing file as it was.
 */
#include "bin/dravel/png_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "av/av_error.hpp"
#include "av/handles.hpp"
#include "av/picture.hpp"

namespace vantor::dravel_cli {
namespace {

// Closes the file on early returns. It drops the result of fclose, so the success path closes the
// file itself.
struct FileClose {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

Result<av::PacketPtr> encode_png(const RgbImage& image)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (codec == nullptr)
        return Error("This FFmpeg build has no PNG encoder");
    av::CodecContextPtr encoder(avcodec_alloc_context3(codec));
    if (!encoder)
        return av::error(AVERROR(ENOMEM));
    encoder->width = static_cast<int>(image.width);
    encoder->height = static_cast<int>(image.height);
    encoder->pix_fmt = AV_PIX_FMT_RGB24;
    // FFmpeg wants a time base before a video encoder is opened. With one picture at pts 0 its
    // value has no effect on the image.
    encoder->time_base = AVRational{1, 1};
    if (const int rc = avcodec_open2(encoder.get(), codec, nullptr); rc < 0)
        return av::error(rc);

    av::FramePtr frame = av::make_frame();
    av::PacketPtr packet = av::make_packet();
    if (!frame || !packet)
        return av::error(AVERROR(ENOMEM));
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = encoder->width;
    frame->height = encoder->height;
    VANTOR_TRY(av::allocate_picture(*frame));
    const std::size_t row_bytes = std::size_t{image.width} * 3;
    // Copied line by line, because the frame's lines may be padded while image.pixels is tightly
    // packed at width * 3 bytes per line.
    for (std::uint32_t y = 0; y < image.height; ++y)
        std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                    image.pixels.data() + y * row_bytes, row_bytes);
    frame->pts = 0;

    if (const int rc = avcodec_send_frame(encoder.get(), frame.get()); rc < 0)
        return av::error(rc);
    // A null frame tells the encoder that no more input follows, so the single packet can be
    // fetched right after it.
    if (const int rc = avcodec_send_frame(encoder.get(), nullptr); rc < 0)
        return av::error(rc);
    if (const int rc = avcodec_receive_packet(encoder.get(), packet.get()); rc < 0)
        return av::error(rc);
    return packet;
}

}  // namespace

Status write_png(const std::string& path, const RgbImage& image)
{
    auto packet = encode_png(image);
    if (!packet)
        return std::move(packet).error();
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return Error::from_errno(fmt::format("Cannot create: {}", path), errno);
    const auto size = static_cast<std::size_t>((*packet)->size);
    if (std::fwrite((*packet)->data, 1, size, file.get()) != size)
        return Error::from_errno(fmt::format("Cannot write: {}", path), errno);
    // Buffered bytes may reach the disk only in fclose, so a full disk can show up here first. The
    // pointer is released beforehand because fclose ends the stream even when it fails, and the
    // deleter must not close it again.
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0)
        return Error::from_errno(fmt::format("Cannot write: {}", path), errno);
    return success();
}

}  // namespace vantor::dravel_cli
