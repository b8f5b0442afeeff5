/*
 * Sets up an FFmpeg output in steps: the context with its open file, the video stream, then the
 * header. The context returned by create_output is the state the steps share; streams are added to
 * it and write_header fixes them, so the order matters. The video stream combines the encoder's
 * parameters, the source's picture description and, when there is an input stream, its tags and
 * disposition. Each step returns an error to its caller at the first failure.
 */
#include "video/container/output_container.hpp"

#include <fmt/format.h>

#include "av/av_error.hpp"
#include "av/dictionary_option.hpp"
#include "video/container/muxer_options.hpp"
#include "video/container/stream_metadata.hpp"

namespace vantor::video {

namespace {

// The callers here pass the name rather than the full path, so the message shows the name.
Error cannot_create_output(const std::string& path, int code)
{
    return av::error(fmt::format("Cannot create output: {}", path), code);
}

// avformat_new_stream reports failure only as a null pointer, so there is no FFmpeg code to pass
// on.
Error cannot_add_stream() { return av::error("Cannot add output stream", AVERROR_UNKNOWN); }

}  // namespace

Result<av::OutputFormatPtr> create_output(const std::string& path, const std::string& name)
{
    // The context's URL is the file written: the MP4 muxer reopens it to
    // move the index to the front. Without a container for `name`, FFmpeg's
    // own refusal names it.
    const AVOutputFormat* format = av_guess_format(nullptr, name.c_str(), nullptr);
    AVFormatContext* raw = nullptr;
    if (const int rc = avformat_alloc_output_context2(
            &raw, format, nullptr, format != nullptr ? path.c_str() : name.c_str());
        rc < 0 || raw == nullptr)
        return cannot_create_output(name, rc < 0 ? rc : AVERROR_UNKNOWN);
    // The context is owned from here on, so a failing avio_open below releases it on return.
    av::OutputFormatPtr output(raw);
    // Muxers that write their own files take no I/O context (and the owner
    // would not close one).
    if ((output->oformat->flags & AVFMT_NOFILE) == 0) {
        if (const int rc = avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE); rc < 0)
            return cannot_create_output(name, rc);
    }
    return output;
}

Result<unsigned> add_video_stream(AVFormatContext& output, const AVCodecContext& codec,
                                  const VideoStreamSource& source)
{
    // The new stream belongs to `output`. If a later step fails it is not removed, so the output
    // should be given up then.
    AVStream* video = avformat_new_stream(&output, codec.codec);
    if (video == nullptr)
        return cannot_add_stream();
    {
        // avcodec_parameters_copy duplicates the codec data as well, so the temporary can go at
        // the end of this block.
        av::CodecParametersPtr parameters(avcodec_parameters_alloc());
        if (!parameters)
            return av::error("Cannot take the encoder's stream parameters", AVERROR(ENOMEM));
        if (const int rc = avcodec_parameters_from_context(parameters.get(), &codec); rc < 0)
            return av::error("Cannot take the encoder's stream parameters", rc);
        if (const int rc = avcodec_parameters_copy(video->codecpar, parameters.get()); rc < 0)
            return av::error("Cannot take the encoder's stream parameters", rc);
    }
    if (auto applied = apply_to_stream(source.description, *video); !applied)
        return std::move(applied).error().wrapped("Cannot describe the output video stream");
    // Only a wish: avformat_write_header may choose another time base, so packets must be rescaled
    // to the one the stream has after the header is written.
    video->time_base = source.time_base;
    if (source.input_stream != nullptr) {
        if (auto copied =
                copy_stream_description(*source.input_stream, *video, output.oformat->name);
            !copied)
            return std::move(copied).error().wrapped("Cannot describe the output video stream");
    }
    return static_cast<unsigned>(video->index);
}

Status write_header(AVFormatContext& output)
{
    av::DictionaryPtr options;
    for (const auto& [key, value] : muxer_options(output.oformat->name)) {
        if (auto set = av::set_option(options, key, value); !set)
            return std::move(set).error().wrapped("Cannot write output header");
    }
    // Success is 0 or AVSTREAM_INIT_IN_INIT_OUTPUT; only negative codes are errors.
    AVDictionary* raw = options.release();
    // FFmpeg takes the options it uses out of the dictionary and puts one with the remaining
    // entries in `raw`. Ownership is therefore released before the call and taken back after it,
    // ahead of the error check, so the remainder is freed on failure too.
    const int rc = avformat_write_header(&output, &raw);
    options.reset(raw);
    if (rc < 0)
        return av::error("Cannot write output header", rc);
    return success();
}

}  // namespace vantor::video
