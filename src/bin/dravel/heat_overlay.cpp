/*
 * Re-encodes a video with the sidecar's maps blended over its frames. write_overlay opens the
 * input, checks its size against the sidecar, starts the encoder and drives the decode loop. For a
 * frame that has a map, RgbConverter makes an RGB24 picture, map_tints turns the map into one
 * colour and weight per block, and blend_tints mixes these into the pixels before the encoder gets
 * the picture. Other frames go to the encoder as decoded. The output is committed only after the
 * encoder has finished.
 */
#include "bin/dravel/heat_overlay.hpp"

#include <fmt/format.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "av/av_error.hpp"
#include "av/picture.hpp"
#include "dravel/format/sidecar_maps.hpp"
#include "pipeline/files/pending_output.hpp"
#include "pipeline/input/decoded_frames.hpp"
#include "pipeline/input/packet_reader.hpp"
#include "pipeline/input/video_input.hpp"
#include "pipeline/passes/encoder_session.hpp"
#include "video/encoder/video_encoder.hpp"

namespace vantor::dravel_cli {
namespace {

// Weights out of 256: even the highest d leaves the picture visible.
constexpr float kLowestWeight = 64.0f;
// Added in proportion to the scale position: position 0 gives weight 64 (25%), 0.5 gives 124 and 1
// gives 184 (about 72%).
constexpr float kWeightRange = 120.0f;
constexpr std::uint32_t kSkipWeight = 128;
constexpr std::uint32_t kCodedWeight = 90;
constexpr std::uint32_t kOverlayCrf = 23;

// Decoded pictures in any format and size become RGB24 at the input's size.
class RgbConverter {
public:
    RgbConverter(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}

    // The returned frame belongs to the converter, and the next call overwrites the same picture.
    // The caller must not free it or expect its pixels to last beyond that call.
    Result<AVFrame*> convert(const AVFrame& decoded)
    {
        // The target picture is allocated on the first call, so a run that blends no map never
        // needs it. Its size is fixed from then on, whatever size the decoded frames have.
        if (!frame_) {
            frame_ = av::make_frame();
            if (!frame_)
                return av::error(AVERROR(ENOMEM));
            frame_->format = AV_PIX_FMT_RGB24;
            frame_->width = static_cast<int>(width_);
            frame_->height = static_cast<int>(height_);
            VANTOR_TRY(av::allocate_picture(*frame_));
        }
        // sws_getCachedContext keeps the old context if size and format are unchanged, and
        // otherwise frees it and makes a new one. Ownership therefore has to leave scaler_ before
        // the call and return with the result, or the old context could be freed twice.
        SwsContext* cached = sws_getCachedContext(
            scaler_.release(), decoded.width, decoded.height,
            static_cast<AVPixelFormat>(decoded.format), static_cast<int>(width_),
            static_cast<int>(height_), AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        scaler_.reset(cached);
        if (!scaler_)
            return Error(
                fmt::format("Cannot convert {}x{} pictures to RGB", decoded.width, decoded.height));
        if (const int rc = sws_scale(scaler_.get(), decoded.data, decoded.linesize, 0,
                                     decoded.height, frame_->data, frame_->linesize);
            rc < 0)
            return av::error(rc);
        // Carries over the timestamp and the other frame properties, which scaling the pixels does
        // not touch.
        if (const int rc = av_frame_copy_props(frame_.get(), &decoded); rc < 0)
            return av::error(rc);
        // These two must come after the property copy, which brings in the decoded picture's
        // colour matrix and range. The pixels are now full-range RGB.
        frame_->colorspace = AVCOL_SPC_RGB;
        frame_->color_range = AVCOL_RANGE_JPEG;
        return frame_.get();
    }

private:
    std::uint32_t width_;
    std::uint32_t height_;
    av::SwsContextPtr scaler_;
    av::FramePtr frame_;
};

video::EncoderSettings overlay_settings(const pipeline::PendingFile& output,
                                        const std::string& output_name,
                                        const pipeline::VideoInput& input)
{
    video::EncoderSettings settings;
    // The encoder writes to the pending file's path, while output_name keeps the name the user
    // asked for.
    settings.output_path = output.write_path();
    settings.output_name = output_name;
    settings.encoder_name = overlay_encoder;
    settings.crf = kOverlayCrf;
    settings.width = input.width;
    settings.height = input.height;
    settings.frame_rate_num = input.frame_rate_num;
    settings.frame_rate_den = input.frame_rate_den;
    settings.input_time_base = input.time_base;
    // The overlaid video takes the source video's place; the input's other
    // streams come along as in a conversion.
    settings.input_video_index = input.stream_index;
    return settings;
}

}  // namespace

std::vector<Tint> map_tints(const dravel::SidecarContents& contents,
                            std::span<const std::uint8_t> plain_masks, std::size_t map)
{
    const std::size_t blocks = contents.blocks_per_map();
    std::vector<Tint> tints(blocks);
    // Value modes never read plain_masks, so the caller may pass an empty span for them.
    if (dravel::holds_values(contents)) {
        const float d_max = dravel::run_d_max(contents).value_or(0.0f);
        const std::vector<float> values = dravel::map_values(contents, map);
        for (std::size_t b = 0; b < blocks; ++b) {
            const float position = log_scale_position(values[b], d_max);
            tints[b] = {viridis(position),
                        static_cast<std::uint32_t>(kLowestWeight + kWeightRange * position)};
        }
        return tints;
    }
    const std::span<const std::uint8_t> mask = dravel::skip_mask_of(contents, plain_masks, map);
    // A set bit marks a skip block, which gets the dark end at half weight (128 of 256). Other
    // blocks get the bright end at 90 of 256, about 35%.
    for (std::size_t b = 0; b < blocks; ++b)
        tints[b] = dravel::mask_bit(mask, b) ? Tint{viridis(0.0f), kSkipWeight}
                                             : Tint{viridis(1.0f), kCodedWeight};
    return tints;
}

// Changes the picture in place. tints must hold cols * rows entries in row-major order, and no
// weight may exceed 256, or the unsigned 256 - weight would wrap.
void blend_tints(std::uint8_t* rgb, std::ptrdiff_t stride, std::uint32_t width,
                 std::uint32_t height, std::uint32_t block_size, std::uint32_t cols,
                 std::uint32_t rows, std::span<const Tint> tints)
{
    const std::uint32_t grid_width = std::min(width, cols * block_size);
    const std::uint32_t grid_height = std::min(height, rows * block_size);
    const auto mix = [](std::uint8_t pixel, std::uint8_t colour, std::uint32_t weight) {
        // Adding 128 before the shift rounds to nearest. Pixel 100, colour 200 and weight 64 give
        // (19200 + 12800 + 128) >> 8 = 125. At most the sum is 255 * 256 + 128, which still shifts
        // down to 255.
        return static_cast<std::uint8_t>((pixel * (256 - weight) + colour * weight + 128) >> 8);
    };
    for (std::uint32_t y = 0; y < grid_height; ++y) {
        // Each line starts from the stride, because FFmpeg may pad lines beyond width * 3 bytes.
        std::uint8_t* p = rgb + static_cast<std::ptrdiff_t>(y) * stride;
        const Tint* row = tints.data() + std::size_t{y / block_size} * cols;
        for (std::uint32_t x = 0; x < grid_width; ++x, p += 3) {
            const Tint& tint = row[x / block_size];
            p[0] = mix(p[0], tint.colour.r, tint.weight);
            p[1] = mix(p[1], tint.colour.g, tint.weight);
            p[2] = mix(p[2], tint.colour.b, tint.weight);
        }
    }
}

Result<OverlayResult> write_overlay(const std::string& input_path,
                                    const dravel::SidecarContents& contents,
                                    const std::string& output_path)
{
    const dravel::SidecarHeader& header = contents.header;
    pipeline::init_ffmpeg();
    auto opened = pipeline::open_video_input(input_path, pipeline::DecoderThreads::automatic);
    if (!opened)
        return std::move(opened).error();
    pipeline::VideoInput& input = opened.value();
    // Only the low 16 bits of the input's size are compared with the header, so an input 65600
    // pixels wide matches a stored width of 64.
    if ((input.width & 0xFFFFu) != header.width || (input.height & 0xFFFFu) != header.height)
        return Error(fmt::format("The sidecar is for {}x{} pictures, {} has {}x{}", header.width,
                                 header.height, input_path, input.width, input.height));

    // Like a conversion's output, the overlay appears under its name only once complete.
    auto pending = pipeline::pending_output(output_path);
    if (!pending)
        return std::move(pending).error();
    auto opened_encoder = pipeline::start_encoder(
        overlay_settings(pending.value(), output_path, input), *input.format_context);
    if (!opened_encoder)
        return std::move(opened_encoder).error();
    video::VideoEncoder& encoder = opened_encoder.value();

    RgbConverter converter(input.width, input.height);
    // The skip masks are prepared once for the run and shared by all frames. Value modes do not
    // need them.
    const std::vector<std::uint8_t> plain = dravel::holds_values(contents)
                                                ? std::vector<std::uint8_t>{}
                                                : dravel::plain_skip_masks(contents);
    OverlayResult result;

    const auto submit = [&](const AVFrame& frame) -> Status {
        const std::uint64_t index = result.frames++;
        // Frame 0 has no map, and frame i uses map i - 1. With 3 maps, frames 1 to 3 are tinted
        // and frame 4 passes through. The encoder therefore receives both the decoder's own format
        // and RGB24 in one run.
        if (index == 0 || index > header.map_count)
            return encoder.submit_frame(frame);
        auto rgb = converter.convert(frame);
        if (!rgb)
            return std::move(rgb).error();
        AVFrame& picture = **rgb;
        blend_tints(picture.data[0], picture.linesize[0], input.width, input.height,
                    header.block_size, header.cols, header.rows,
                    map_tints(contents, plain, index - 1));
        ++result.frames_with_map;
        return encoder.submit_frame(picture);
    };

    // Packets of streams the encoder carries go to it undecoded, while frames of the video stream
    // go through submit.
    VANTOR_TRY(pipeline::for_each_decoded_frame(
        input, pipeline::demuxer_packets(*input.format_context),
        pipeline::DecodedFrameLoop{
            .also_reads =
                [&encoder](int stream_index) { return encoder.carries_stream(stream_index); },
            .take_other_packet =
                [&encoder](const AVPacket& packet) { return encoder.write_carried_packet(packet); },
            .reorder_frame_step = {},
            .take_frame = [&submit](AVFrame& frame, bool) { return submit(frame); },
        }));
    // The encoder must be finished before the commit, and an error in either the loop or the
    // finish returns before the commit is reached.
    VANTOR_TRY(pipeline::finish_encoder(encoder));
    VANTOR_TRY(pending->commit());
    return result;
}

}  // namespace vantor::dravel_cli
