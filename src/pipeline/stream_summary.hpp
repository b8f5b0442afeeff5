// Plain descriptions of an input's streams and the texts built from them: the
// information line naming the streams a conversion does not carry over, and
// the refusal of streams the output container cannot hold. No FFmpeg here, so
// every text is checked without media.
//
// A stream reads "#{index} {kind} ({codec}[ {width}x{height}][, {language}])":
// the size only for video, the language only when the input names one ("und",
// undetermined, names none).
#pragma once

#include <span>
#include <string>
#include <vector>

namespace vantor::pipeline {

struct StreamSummary {
    int index = 0;
    std::string kind{};      // "video", "audio", "subtitle", "data", "attachment", ...
    std::string codec{};     // FFmpeg's codec name, e.g. "h264", "mov_text"
    std::string language{};  // the stream's language tag; empty when it has none
    int width = 0;           // video only
    int height = 0;
};

// "#2 subtitle (mov_text, eng)", "#3 video (h264 320x180)".
std::string describe_stream(const StreamSummary& stream);

// "Not carried over: " and the streams, comma-separated, in the order given;
// empty when there are none.
std::string not_carried_over_line(std::span<const StreamSummary> dropped);

// The refusal of streams the output container cannot hold:
// "The {container} container cannot hold {streams}", caused by "Use an output
// name ending in .mkv or .mov instead" (the extensions given) or, when none is
// given, a note that none of the usual containers takes them either.
struct ContainerRefusal {
    std::string message;
    std::vector<std::string> causes;
};
ContainerRefusal container_refusal(const std::string& container,
                                   std::span<const StreamSummary> refused,
                                   std::span<const std::string> suggested_extensions);

}  // namespace vantor::pipeline
