#include "video/encoder/codec_setup.hpp"

#include <algorithm>
#include <climits>
#include <string>

#include <fmt/format.h>

#include "av/av_error.hpp"
#include "av/dictionary_option.hpp"
#include "video/encoder/encoder_options.hpp"
#include "video/encoder/encoder_pixel_format.hpp"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/log.h>
}

namespace vantor::video {

Result<OpenedCodec> open_codec(const EncoderSettings& settings, bool global_header)
{
    const std::string& name = settings.encoder_name;
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (codec == nullptr)
        return Error(
            fmt::format("Codec not found: {}. For AV1, system libaom must be installed.", name));
    const std::string cannot_open = fmt::format("Cannot open encoder {}", name);

    OpenedCodec opened;
    opened.context.reset(avcodec_alloc_context3(codec));
    AVCodecContext* context = opened.context.get();
    if (context == nullptr)
        return av::error(cannot_open, AVERROR(ENOMEM));
    context->width = static_cast<int>(settings.width);
    context->height = static_cast<int>(settings.height);
    apply_to_encoder(settings.source, *context);
    opened.pixel_format = encoder_pixel_format(name, settings.width, settings.height,
                                               settings.source.encoder_pixel_format);
    context->pix_fmt = opened.pixel_format;
    context->framerate = AVRational{static_cast<int>(settings.frame_rate_num),
                                    static_cast<int>(settings.frame_rate_den)};
    context->time_base = settings.input_time_base;
    // FFmpeg's own default is one thread, which libaom-av1 takes literally
    // (libx264's wrapper already asks for automatic). Counts beyond the int
    // field mean "as many as the encoder allows" just the same.
    context->thread_count = static_cast<int>(std::min<std::uint32_t>(settings.threads, INT_MAX));
    if (global_header)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    opened.keyint_frames =
        keyint_frames(settings.keyint, settings.frame_rate_num, settings.frame_rate_den);
    const EncoderOptions options = encoder_options(
        name, settings.crf, opened.keyint_frames, settings.epsilon, settings.kmax, settings.width,
        settings.height, settings.aq_strength, av_get_cpu_flags(), settings.stitchable);
    if (options.gop_size) {
        context->gop_size = *options.gop_size;
        context->keyint_min = *options.gop_size;
    }
    // --verbose shows FFmpeg's information lines: these name what the encoder
    // was handed, libx264's instruction-set list among them.
    std::string handed;
    for (const auto& [key, value] : options.named)
        handed += fmt::format(" {}={}", key, value);
    av_log(context, AV_LOG_INFO, "Encoder options:%s\n", handed.c_str());

    av::DictionaryPtr dictionary;
    for (const auto& [key, value] : options.named) {
        if (auto set = av::set_option(dictionary, key, value); !set)
            return std::move(set).error().wrapped(cannot_open);
    }

    // Options the encoder does not take stay behind in the dictionary and
    // are dropped with it.
    AVDictionary* raw = dictionary.release();
    const int rc = avcodec_open2(context, nullptr, &raw);
    dictionary.reset(raw);
    if (rc < 0)
        return av::error(cannot_open, rc);
    return opened;
}

}  // namespace vantor::video
