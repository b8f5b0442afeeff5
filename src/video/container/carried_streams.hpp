// The output streams that carry the input's streams besides the re-encoded
// video, and the writing of their packets: audio, subtitles, further video
// and data copied unchanged, text subtitles converted, cover art and
// attachments stored. This part knows nothing of the video encoder, so
// anything that writes the program's outputs (a join of separately encoded
// segments, say) can declare the same streams and copy the same packets.
//
// Order of use: the caller adds its video stream, then `declare` adds one
// stream per carried input stream in input order, the caller writes the
// header, `write` takes every input packet in file order, and `finish`
// writes what converted subtitles still hold back before the trailer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "common/error.hpp"
#include "video/container/stream_carriage.hpp"
#include "video/subtitles/subtitle_converter.hpp"

namespace vantor::video {

// One input stream with a stream of its own in the output.
struct CarriedStream {
    std::uint64_t input_index = 0;
    std::uint64_t output_index = 0;
    StreamKind kind = StreamKind::audio;
    Carriage carriage = Carriage::copy;
    AVRational input_time_base{0, 1};
    std::string codec_name;         // "AAC", "SUBRIP", ... (the codec's identifier name)
    std::string output_codec_name;  // what the output holds: "MOV_TEXT" when converted
    std::string file_name;          // attachments and cover art in Matroska
};

// Adds to `output` the stream that carries `source` as `planned` says: codec
// parameters (from `converter` when converting), the codec tag where the
// output container means the same by it, time base, dispositions and
// descriptive tags. Planning tries the container with this same declaration.
Status declare_carried_stream(AVFormatContext& output, const AVStream& source,
                              const StreamCarriage& planned, const SubtitleConverter* converter);

class CarriedStreams {
public:
    CarriedStreams() = default;

    // Adds an output stream for every stream `plan` gives one, in input order;
    // opens the subtitle converters.
    static Result<CarriedStreams> declare(AVFormatContext& output, const AVFormatContext& input,
                                          const StreamPlan& plan);

    // Whether packets of input stream `input_index` are written.
    bool writes(int input_index) const;

    // Copies (or converts) one input packet into its output stream, in the
    // output stream's time base as the header fixed it; packets of streams
    // not written are ignored. `packet` is left as it was.
    Status write(AVFormatContext& output, const AVPacket& packet);

    // Writes the cues converted subtitles hold back (mov_text settles a cue
    // only when the next one starts); called once, after the last `write`.
    Status finish(AVFormatContext& output);

    const std::vector<CarriedStream>& streams() const noexcept { return streams_; }

private:
    std::vector<CarriedStream> streams_;
    // One per entry of streams_, set for converted subtitles.
    std::vector<std::optional<SubtitleConverter>> converters_;
};

// Hands one packet to the muxer's interleaving; an empty packet is refused
// ("Cannot write packet").
Status write_interleaved(AVFormatContext& output, AVPacket& packet);

}  // namespace vantor::video
