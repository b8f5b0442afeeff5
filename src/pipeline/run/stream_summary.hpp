// Plain descriptions of an input's streams and the texts built from them: the
// information line naming what a conversion does not carry over and why, and
// the refusal of streams the output container cannot hold. No FFmpeg here, so
// every text is checked without media.
//
// A stream reads "#{index} {kind} ({codec}[ {width}x{height}][, {language}][, {file}])":
// the size only for video, the language only when the input names one ("und",
// undetermined, names none), the file name for attachments.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace vantor::pipeline {

struct StreamSummary {
    int index = 0;
    std::string kind{};      // "video", "audio", "subtitle", "data", "attachment", "cover art", ...
    std::string codec{};     // FFmpeg's codec name, e.g. "h264", "mov_text"
    std::string language{};  // the stream's language tag; empty when it has none
    int width = 0;           // video only
    int height = 0;
    std::string file_name{};  // attachments: the attached file's name
};

// "#2 subtitle (mov_text, eng)", "#3 video (h264 320x180)".
std::string describe_stream(const StreamSummary& stream);

// Something of the input that the output does not get, and why.
struct NotCarried {
    std::string what;    // "#2 data (tmcd)", "tags com.apple.quicktime.make, location"
    std::string reason;  // "left out by --no-data", "the mp4 container has no place for them"
};

// A stream the user left out with `option` ("--no-subtitles").
NotCarried left_out(const StreamSummary& stream, const std::string& option);
// A stream the `container` has no place for.
NotCarried without_place(const StreamSummary& stream, const std::string& container);
// A stream whose format FFmpeg does not know, so that no container can be written with it.
NotCarried of_unknown_format(const StreamSummary& stream);
// A stream that is not carried for the reason given ("chapter pictures are not carried").
NotCarried not_carried(const StreamSummary& stream, const std::string& reason);
// Container tags `keys` the `container` has no place for.
NotCarried tags_without_place(std::span<const std::string> keys, const std::string& container);
// `count` chapters the `container` has no place for.
NotCarried chapters_without_place(std::size_t count, const std::string& container);
// The `part` of a stream's description ("title", "forced flag", "language")
// that the `container` has no place for, of each of `streams`: "titles of #1
// audio (aac, eng), #2 subtitle (subrip, fre)".
NotCarried description_without_place(const std::string& part,
                                     std::span<const StreamSummary> streams,
                                     const std::string& container);
// The times of `count` chapters, which the `container` keeps only back to
// back from the start of the file.
NotCarried chapter_times_without_place(std::size_t count, const std::string& container);
// What ASS/SSA `streams` lose when they are converted to the text subtitle
// `codec`: "styles and positions of #1 subtitle (ass, eng)".
NotCarried styles_without_place(std::span<const StreamSummary> streams, const std::string& codec);

// "Not carried over: " and each item as "{what}: {reason}", separated by
// "; ", in the order given; empty when there are none.
std::string not_carried_over_line(std::span<const NotCarried> dropped);

// A kind of stream the user may leave out instead of changing the container.
struct OptOut {
    std::string streams;  // "the subtitles"
    std::string option;   // "--no-subtitles"
};

// The refusal of streams the output container cannot hold:
// "The {container} container cannot hold {streams}", caused by "Use an output
// name ending in .mkv or .mov instead" (the extensions given) or, when none is
// given, a note that none of the usual containers takes them either; followed
// by the options that leave them out, when there are any ("..., or leave the
// subtitles out with --no-subtitles").
struct ContainerRefusal {
    std::string message;
    std::vector<std::string> causes;
};
ContainerRefusal container_refusal(const std::string& container,
                                   std::span<const StreamSummary> refused,
                                   std::span<const std::string> suggested_extensions,
                                   std::span<const OptOut> opt_outs = {});

}  // namespace vantor::pipeline
