/*
 * Turns a stream plan into output streams, then routes each input packet to its stream by input
 * index. `declare` fills two parallel vectors, the stream records and their optional converters,
 * and `write` and `finish` rely on equal positions in both. Converted cues and plain copies both
 * end in `write_interleaved`. The declaring helpers mostly return bare FFmpeg errors, and
 * `declare_carried_stream` puts the sentence naming the stream in front. Output time bases are
 * read at write time, since writing the header may change what was declared.
 */
#include "video/container/carried_streams.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "av/av_error.hpp"
#include "av/handles.hpp"
#include "video/container/codec_name.hpp"
#include "video/container/stream_metadata.hpp"

namespace vantor::video {

namespace {

struct PictureType {
    AVCodecID codec;
    const char* mime_type;
    const char* extension;
};

// Pictures a Matroska reader shows as cover art.
constexpr PictureType kPictureTypes[] = {
    {AV_CODEC_ID_MJPEG, "image/jpeg", "jpg"}, {AV_CODEC_ID_PNG, "image/png", "png"},
    {AV_CODEC_ID_BMP, "image/bmp", "bmp"},    {AV_CODEC_ID_GIF, "image/gif", "gif"},
    {AV_CODEC_ID_TIFF, "image/tiff", "tif"},  {AV_CODEC_ID_WEBP, "image/webp", "webp"},
};

// The pointer leads into the static table, so nobody frees it. Null means the codec has no row,
// which `declare_cover_attachment` reports as EINVAL.
const PictureType* picture_type(AVCodecID codec)
{
    const auto found = std::find_if(std::begin(kPictureTypes), std::end(kPictureTypes),
                                    [codec](const PictureType& p) { return p.codec == codec; });
    return found == std::end(kPictureTypes) ? nullptr : found;
}

std::string what_is_copied(StreamKind kind, int index)
{
    switch (kind) {
    case StreamKind::audio:
        return fmt::format("Cannot copy audio stream #{}", index);
    case StreamKind::subtitle:
        return fmt::format("Cannot copy subtitle stream #{}", index);
    case StreamKind::extra_video:
        return fmt::format("Cannot copy video stream #{}", index);
    case StreamKind::cover_art:
        return fmt::format("Cannot copy the cover art of stream #{}", index);
    case StreamKind::attachment:
        return fmt::format("Cannot copy attachment #{}", index);
    // Data streams land here together with any kind that has no case of its own.
    default:
        return fmt::format("Cannot copy data stream #{}", index);
    }
}

// Whether `tag` reads as four printable characters, as MOV's and AVI's codec
// tags do; an MPEG-TS stream type (a small number) does not.
bool is_four_character_code(unsigned tag)
{
    // Bytes are tested from the lowest up, the order in which FFmpeg packs a tag's characters. A
    // tag of 6 fails on its first byte, being below 0x20; 'gpmd' gives 0x67, 0x70, 0x6d, 0x64 and
    // passes.
    for (int shift = 0; shift < 32; shift += 8) {
        const unsigned c = (tag >> shift) & 0xffu;
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

// The source's codec tag where the output container reads it as the same
// codec (an HEVC 'hvc1' stays 'hvc1') or has no tag of its own for that codec
// (a GoPro 'gpmd' data track stays 'gpmd'); otherwise the muxer picks its
// own, or refuses a codec it has none for. A tag that is no four-character
// code is another container's making (an MPEG-TS stream type) and is never
// passed on: MOV writes any tag it is given, and a DVB subtitle would become
// a track no reader knows.
unsigned kept_codec_tag(const AVOutputFormat& format, const AVCodecParameters& source)
{
    // A zero tag stays zero, which leaves the choice to the muxer. A format without a tag table
    // has nothing to compare with, so the source's tag passes unchanged, without the
    // four-character test.
    if (source.codec_tag == 0 || format.codec_tag == nullptr)
        return source.codec_tag;
    // The lookup goes from tag to codec: a tag the container assigns to another codec fails here
    // even though the container knows it.
    if (av_codec_get_id(format.codec_tag, source.codec_tag) == source.codec_id)
        return source.codec_tag;
    unsigned int own = 0;
    // The lookup now goes from codec to tag, and a result of 0 means the table has no tag for this
    // codec. Only then may a foreign tag stay, and only if it is readable.
    if (av_codec_get_tag2(format.codec_tag, source.codec_id, &own) == 0 &&
        is_four_character_code(source.codec_tag))
        return source.codec_tag;
    return 0;
}

Status copy_side_data(const AVStream& source, AVStream& target)
{
    for (int i = 0; i < source.nb_side_data; ++i) {
        const AVPacketSideData& block = source.side_data[i];
        // The new block belongs to the target stream and is filled by copying, so the output does
        // not depend on the input's memory. A block of the same type already on the target is
        // replaced.
        std::uint8_t* data = av_stream_new_side_data(&target, block.type, block.size);
        if (data == nullptr)
            return av::error(AVERROR(ENOMEM));
        std::memcpy(data, block.data, block.size);
    }
    return success();
}

Status set_tag(AVStream& stream, const char* key, const std::string& value)
{
    // With flags 0 the dictionary copies key and value and overwrites an existing entry for the
    // key.
    if (const int rc = av_dict_set(&stream.metadata, key, value.c_str(), 0); rc < 0)
        return av::error(rc);
    return success();
}

std::string tag_of(const AVStream& stream, const char* key)
{
    // Flags 0 match the whole key in any case. A missing tag and an empty one both come back as an
    // empty string, so callers treat them alike.
    const AVDictionaryEntry* entry = av_dict_get(stream.metadata, key, nullptr, 0);
    return entry != nullptr ? entry->value : "";
}

// The attached picture as a Matroska attachment named like a cover.
Status declare_cover_attachment(AVStream& target, const AVStream& source)
{
    const PictureType* type = picture_type(source.codecpar->codec_id);
    const AVPacket& picture = source.attached_pic;
    // Everything the attachment needs is checked before the target is touched: a known picture
    // type and a non-empty picture, which the demuxer keeps in `attached_pic`.
    if (type == nullptr || picture.data == nullptr || picture.size <= 0)
        return av::error(AVERROR(EINVAL));
    AVCodecParameters& parameters = *target.codecpar;
    // An attachment has no packets of its own; its content travels in `extradata` and is written
    // with the header.
    parameters.codec_type = AVMEDIA_TYPE_ATTACHMENT;
    parameters.codec_id = source.codecpar->codec_id;
    const auto size = static_cast<std::size_t>(picture.size);
    // The parameters free `extradata` with FFmpeg's allocator, so it must be allocated with it.
    // The zeroed padding lets FFmpeg's readers run past the end.
    parameters.extradata =
        static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (parameters.extradata == nullptr)
        return av::error(AVERROR(ENOMEM));
    std::memcpy(parameters.extradata, picture.data, size);
    // The padding is left out of the size, otherwise zero bytes would be stored as part of the
    // picture.
    parameters.extradata_size = picture.size;
    const std::string file_name = tag_of(source, "filename");
    const std::string mime_type = tag_of(source, "mimetype");
    // The source's own name wins; a PNG without one becomes "cover.png".
    VANTOR_TRY(set_tag(target, "filename",
                       file_name.empty() ? fmt::format("cover.{}", type->extension) : file_name));
    VANTOR_TRY(set_tag(target, "mimetype", mime_type.empty() ? type->mime_type : mime_type));
    // Matroska keeps a picture's title as the attachment's description.
    if (const std::string title = tag_of(source, "title"); !title.empty())
        VANTOR_TRY(set_tag(target, "title", title));
    return success();
}

// Covers, attachments and audio return from inside the switch. Converted subtitles and the other
// copied streams go on to the shared steps below it: time base, video properties, description and
// disposition.
Status declare_stream(AVFormatContext& output, AVStream& target, const AVStream& source,
                      const StreamCarriage& planned, const SubtitleConverter* converter)
{
    AVCodecParameters& parameters = *target.codecpar;
    switch (planned.carriage) {
    case Carriage::cover_attachment:
        return declare_cover_attachment(target, source);
    case Carriage::attachment:
        // Copying the parameters also copies `extradata`, which holds the attached file's content.
        if (const int rc = avcodec_parameters_copy(&parameters, source.codecpar); rc < 0)
            return av::error(rc);
        // A file's name and type are what make it an attachment.
        if (const int rc = av_dict_copy(&target.metadata, source.metadata, 0); rc < 0)
            return av::error(rc);
        return success();
    case Carriage::convert_subtitle:
        if (converter == nullptr)
            return av::error(AVERROR(EINVAL));
        // The parameters describe the converted format, so nothing is taken from the source's. The
        // tag is cleared for the muxer to choose one.
        VANTOR_TRY(converter->output_parameters(parameters));
        parameters.codec_tag = 0;
        break;
    default:
        if (const int rc = avcodec_parameters_copy(&parameters, source.codecpar); rc < 0)
            return av::error(rc);
        if (planned.kind == StreamKind::audio) {
            // Audio keeps the set-up it always had: the muxer picks tag and time base.
            parameters.codec_tag = 0;
            return copy_stream_description(source, target, output.oformat->name);
        }
        // The parameter copy brought the source's tag along unfiltered; this replaces it with one
        // that suits the output container.
        parameters.codec_tag = kept_codec_tag(*output.oformat, *source.codecpar);
        break;
    }
    // MP4 and MOV take a track's timescale from the time base given here.
    target.time_base = source.time_base;
    // The codec type is tested rather than the planned kind, so a cover picture copied as a video
    // stream passes too. Frame rates and side data sit on the stream itself, where
    // `avcodec_parameters_copy` does not reach.
    if (source.codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        target.avg_frame_rate = source.avg_frame_rate;
        target.r_frame_rate = source.r_frame_rate;
        target.sample_aspect_ratio = source.sample_aspect_ratio;
        VANTOR_TRY(copy_side_data(source, target));
    }
    VANTOR_TRY(copy_stream_description(source, target, output.oformat->name));
    if (planned.keeps_timecode)
        VANTOR_TRY(copy_timecode(source, target, source.avg_frame_rate));
    // Streams copied as they are keep every disposition, cover art's included.
    target.disposition = source.disposition;
    return success();
}

// Takes over the packets, so those not yet written are freed when an error ends the loop early.
// Their times are already in the target's time base, hence no rescaling here.
Status write_converted(AVFormatContext& output, const AVStream& target,
                       std::vector<av::PacketPtr> packets)
{
    for (av::PacketPtr& packet : packets) {
        packet->stream_index = target.index;
        VANTOR_TRY(write_interleaved(output, *packet));
    }
    return success();
}

}  // namespace

Status declare_carried_stream(AVFormatContext& output, const AVStream& source,
                              const StreamCarriage& planned, const SubtitleConverter* converter)
{
    // The output context owns the new stream from here on; if declaring fails, the stream stays
    // attached until the context is freed.
    AVStream* target = avformat_new_stream(&output, nullptr);
    if (target == nullptr)
        return av::error("Cannot add output stream", AVERROR_UNKNOWN);
    if (auto declared = declare_stream(output, *target, source, planned, converter); !declared)
        return std::move(declared).error().wrapped(what_is_copied(planned.kind, source.index));
    return success();
}

Result<CarriedStreams> CarriedStreams::declare(AVFormatContext& output,
                                               const AVFormatContext& input, const StreamPlan& plan)
{
    CarriedStreams carried;
    for (const StreamCarriage& planned : plan.streams) {
        // Streams without an output are skipped, so positions in `streams_` can differ from
        // positions in the plan.
        if (!has_output_stream(planned.carriage))
            continue;
        if (planned.input_index < 0 ||
            static_cast<unsigned>(planned.input_index) >= input.nb_streams)
            return Error(fmt::format("No input stream #{} to copy", planned.input_index));
        const AVStream& source = *input.streams[planned.input_index];
        // The converter has to be open before the stream is declared, because the output's codec
        // parameters come from it.
        std::optional<SubtitleConverter> converter;
        if (planned.carriage == Carriage::convert_subtitle) {
            auto opened = SubtitleConverter::open(source, planned.output_codec);
            if (!opened)
                return std::move(opened).error().wrapped(
                    fmt::format("Cannot convert subtitle stream #{}", source.index));
            converter.emplace(std::move(opened).value());
        }
        VANTOR_TRY(
            declare_carried_stream(output, source, planned, converter ? &*converter : nullptr));
        // `avformat_new_stream` appends, so the stream just declared is the last one. If the
        // caller's video is stream 0, the first carried stream gets index 1.
        const AVStream& target = *output.streams[output.nb_streams - 1];
        carried.streams_.push_back(CarriedStream{
            .input_index = static_cast<std::uint64_t>(source.index),
            .output_index = static_cast<std::uint64_t>(target.index),
            .kind = planned.kind,
            .carriage = planned.carriage,
            .input_time_base = source.time_base,
            .codec_name = codec_id_name(source.codecpar->codec_id),
            .output_codec_name = codec_id_name(target.codecpar->codec_id),
            .file_name = tag_of(target, "filename"),
        });
        // Pushed even when empty, since position i here must belong to position i in `streams_`.
        carried.converters_.push_back(std::move(converter));
    }
    return carried;
}

// A stream can have an entry and still take no packets, so the carriage is tested as well, just as
// `write` does.
bool CarriedStreams::writes(int input_index) const
{
    return std::any_of(streams_.begin(), streams_.end(), [input_index](const CarriedStream& s) {
        return static_cast<int>(s.input_index) == input_index && writes_packets(s.carriage);
    });
}

Status CarriedStreams::write(AVFormatContext& output, const AVPacket& packet)
{
    const auto found =
        std::find_if(streams_.begin(), streams_.end(), [&packet](const CarriedStream& s) {
            return static_cast<int>(s.input_index) == packet.stream_index;
        });
    if (found == streams_.end() || !writes_packets(found->carriage))
        return success();
    const CarriedStream& stream = *found;
    // Used after the header is written, when `time_base` holds the muxer's final choice.
    AVStream& target = *output.streams[stream.output_index];
    std::optional<SubtitleConverter>& converter =
        converters_[static_cast<std::size_t>(found - streams_.begin())];

    // Conversion comes before the empty-packet test, so the converter also sees empty packets. It
    // may return several packets or none.
    if (converter) {
        auto converted = converter->convert(packet, target.time_base);
        if (!converted)
            return std::move(converted).error().wrapped(
                fmt::format("Cannot convert subtitle stream #{}", stream.input_index));
        return write_converted(output, target, std::move(converted).value());
    }
    // Only audio has ever been refused for an empty packet; an empty cue
    // or data packet says nothing and is passed over.
    if (packet.size == 0 && stream.kind != StreamKind::audio)
        return success();
    // The muxer takes over the packet it is given, and index and times change below, so the work
    // is done on a second packet. An empty audio packet also gets this far and is refused by
    // `write_interleaved`.
    av::PacketPtr copy = av::make_packet();
    if (!copy)
        return av::error("Cannot copy packet", AVERROR(ENOMEM));
    if (const int rc = av_packet_ref(copy.get(), &packet); rc < 0)
        return av::error("Cannot copy packet", rc);
    // A new reference still shares the caller's bytes; this gives the copy its own, so a muxer
    // that edits data in place cannot alter the input packet.
    if (const int rc = av_packet_make_writable(copy.get()); rc < 0)
        return av::error("Cannot copy packet", rc);
    // Rescales timestamps and duration together: 500 in 1/1000 becomes 45000 in 1/90000.
    av_packet_rescale_ts(copy.get(), stream.input_time_base, target.time_base);
    copy->stream_index = target.index;
    return write_interleaved(output, *copy);
}

Status CarriedStreams::finish(AVFormatContext& output)
{
    // Goes through the converters in stream order and stops at the first error, leaving later ones
    // unflushed.
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        if (!converters_[i])
            continue;
        AVStream& target = *output.streams[streams_[i].output_index];
        auto held = converters_[i]->finish(target.time_base);
        if (!held)
            return std::move(held).error().wrapped(
                fmt::format("Cannot convert subtitle stream #{}", streams_[i].input_index));
        VANTOR_TRY(write_converted(output, target, std::move(held).value()));
    }
    return success();
}

Status write_interleaved(AVFormatContext& output, AVPacket& packet)
{
    if (packet.size == 0)
        return av::error("Cannot write packet", AVERROR_INVALIDDATA);
    // The muxer takes over the packet's reference and leaves `packet` blank, even on failure, so
    // callers must not read it afterwards.
    if (const int rc = av_interleaved_write_frame(&output, &packet); rc != 0)
        return av::error("Cannot write packet", rc);
    return success();
}

}  // namespace vantor::video
