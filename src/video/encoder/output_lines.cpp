/*
 * Formats the report lines for carried streams and for the encoded frame count. The stream kind
 * picks the leading label and the carriage picks the wording after it, so the two vary
 * independently.
 */
#include "video/encoder/output_lines.hpp"

#include <fmt/format.h>

namespace vantor::video {

namespace {

std::string_view kind_label(StreamKind kind)
{
    switch (kind) {
    case StreamKind::audio:
        return "Audio stream";
    case StreamKind::subtitle:
        return "Subtitle stream";
    case StreamKind::extra_video:
        return "Video stream";
    case StreamKind::cover_art:
        return "Cover art";
    case StreamKind::attachment:
        return "Attachment";
    // Kinds without a case of their own are reported as data streams.
    default:
        return "Data stream";
    }
}

}  // namespace

std::string carried_stream_line(const CarriedStream& stream)
{
    const std::string_view label = kind_label(stream.kind);
    switch (stream.carriage) {
    case Carriage::convert_subtitle:
        return fmt::format("{} #{}: convert (codec: {} to {})", label, stream.input_index,
                           stream.codec_name, stream.output_codec_name);
    case Carriage::cover_attachment:
        return fmt::format("{} #{}: attach (file: {})", label, stream.input_index,
                           stream.file_name);
    case Carriage::attachment:
        // An attachment without a file name shows its codec name in the file slot instead.
        return fmt::format("{} #{}: copy (file: {})", label, stream.input_index,
                           stream.file_name.empty() ? stream.codec_name : stream.file_name);
    // Any other carriage reads as a copy, even a refused one, but VideoEncoder::open fails on
    // those before declaring streams.
    default:
        return fmt::format("{} #{}: copy (codec: {})", label, stream.input_index,
                           stream.codec_name);
    }
}

std::string encoded_frames_line(std::uint32_t frames)
{
    return fmt::format("Encoded {} frames", frames);
}

}  // namespace vantor::video
