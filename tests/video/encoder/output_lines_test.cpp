/*
 * Pins the wording of the lines reported for streams carried over from the input and for the final
 * frame count. A helper builds the stream records, and the table pairs each with its full text, so
 * wording, order and punctuation are all fixed.
 */
#include <string>

#include <gtest/gtest.h>

#include "video/encoder/output_lines.hpp"

namespace vantor::video {
namespace {

// The trailing names default to empty, so a row states just the ones its line depends on.
CarriedStream carried(std::uint64_t index, StreamKind kind, Carriage carriage, std::string codec,
                      std::string output_codec = {}, std::string file_name = {})
{
    // One number serves as input and output index. Designated initialisers must keep the
    // declaration order of the struct's fields.
    return CarriedStream{.input_index = index,
                         .output_index = index,
                         .kind = kind,
                         .carriage = carriage,
                         .input_time_base = {1, 1000},
                         .codec_name = std::move(codec),
                         .output_codec_name = std::move(output_codec),
                         .file_name = std::move(file_name)};
}

TEST(OutputLines, name_each_carried_stream_what_happens_to_it_and_the_frame_count)
{
    // The first word follows the kind, and the verb and the bracket follow the carriage.
    struct Case {
        CarriedStream stream;
        std::string line;
    };
    // A copy names one codec, even when the output codec is given too, while a conversion names
    // both. Cover art stored as an attachment shows its file name instead of a codec.
    const Case cases[] = {
        {carried(1, StreamKind::audio, Carriage::copy, "AAC"),
         "Audio stream #1: copy (codec: AAC)"},
        {carried(3, StreamKind::audio, Carriage::copy, "PCM_S16LE"),
         "Audio stream #3: copy (codec: PCM_S16LE)"},
        {carried(2, StreamKind::subtitle, Carriage::copy, "SUBRIP", "SUBRIP"),
         "Subtitle stream #2: copy (codec: SUBRIP)"},
        {carried(2, StreamKind::subtitle, Carriage::convert_subtitle, "SUBRIP", "MOV_TEXT"),
         "Subtitle stream #2: convert (codec: SUBRIP to MOV_TEXT)"},
        {carried(4, StreamKind::extra_video, Carriage::copy, "H264"),
         "Video stream #4: copy (codec: H264)"},
        {carried(5, StreamKind::data, Carriage::copy, "BIN_DATA"),
         "Data stream #5: copy (codec: BIN_DATA)"},
        {carried(6, StreamKind::cover_art, Carriage::cover_art, "MJPEG"),
         "Cover art #6: copy (codec: MJPEG)"},
        {carried(6, StreamKind::cover_art, Carriage::cover_attachment, "PNG", "PNG", "cover.png"),
         "Cover art #6: attach (file: cover.png)"},
        {carried(7, StreamKind::attachment, Carriage::attachment, "TTF", "TTF", "Sans.ttf"),
         "Attachment #7: copy (file: Sans.ttf)"},
        // An attachment without a name is named by its codec.
        {carried(8, StreamKind::attachment, Carriage::attachment, "OTF"),
         "Attachment #8: copy (file: OTF)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(carried_stream_line(c.stream), c.line);
    // The plural is used for zero as well.
    EXPECT_EQ(encoded_frames_line(0), "Encoded 0 frames");
    // The largest 32-bit count must not print as -1.
    EXPECT_EQ(encoded_frames_line(4294967295u), "Encoded 4294967295 frames");
}

}  // namespace
}  // namespace vantor::video
