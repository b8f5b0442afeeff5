/*
 * Turns stream summaries and losses into the words the user reads. describe_stream is the base:
 * the functions that report on streams build their text from it, directly or through joined, and
 * pair it with a reason in a NotCarried. not_carried_over_line then strings such items together
 * into one notice, while container_refusal builds the message and cause of an error instead.
 * Everything here works on its arguments alone, with no FFmpeg calls.
 */
#include "pipeline/run/stream_summary.hpp"

#include <fmt/format.h>

namespace vantor::pipeline {

namespace {

std::string joined(std::span<const StreamSummary> streams)
{
    std::string text;
    for (const StreamSummary& stream : streams) {
        if (!text.empty())
            text += ", ";
        text += describe_stream(stream);
    }
    return text;
}

// ".mkv", ".mkv or .mov", ".mkv, .mov or .avi"; `last` joins the last two.
std::string alternatives(std::span<const std::string> items, const char* last = " or ")
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The comparison is made before the choice: with three items, i = 1 adds ", " and i = 2,
        // the last, adds the closing word. A single item gets no separator.
        if (i > 0)
            text += i + 1 == items.size() ? last : ", ";
        text += items[i];
    }
    return text;
}

// "leave the subtitles out with --no-subtitles", "leave the subtitles and
// the further video streams out with --no-subtitles and --no-extra-video".
std::string leave_out_hint(std::span<const OptOut> opt_outs)
{
    // The two lists are filled side by side, so the streams and their options are named in the
    // same order.
    std::vector<std::string> streams;
    std::vector<std::string> options;
    for (const OptOut& opt_out : opt_outs) {
        streams.push_back(opt_out.streams);
        options.push_back(opt_out.option);
    }
    return fmt::format("leave {} out with {}", alternatives(streams, " and "),
                       alternatives(options, " and "));
}

}  // namespace

std::string describe_stream(const StreamSummary& stream)
{
    // A video stream reads "#0 video (h264 1920x1080, eng)", an attachment "#3 attachment (ttf,
    // font.ttf)". The size is left out when either side is unknown, that is, not above 0.
    std::string details = stream.codec;
    if (stream.kind == "video" && stream.width > 0 && stream.height > 0)
        details += fmt::format(" {}x{}", stream.width, stream.height);
    // "und" is how containers say that no language was given.
    if (!stream.language.empty() && stream.language != "und")
        details += fmt::format(", {}", stream.language);
    if (!stream.file_name.empty())
        details += fmt::format(", {}", stream.file_name);
    return fmt::format("#{} {} ({})", stream.index, stream.kind, details);
}

NotCarried left_out(const StreamSummary& stream, const std::string& option)
{
    return {describe_stream(stream), fmt::format("left out by {}", option)};
}

NotCarried without_place(const StreamSummary& stream, const std::string& container)
{
    return {describe_stream(stream), fmt::format("the {} container cannot hold it", container)};
}

NotCarried of_unknown_format(const StreamSummary& stream)
{
    return {describe_stream(stream), "FFmpeg knows no format to write it in"};
}

NotCarried not_carried(const StreamSummary& stream, const std::string& reason)
{
    return {describe_stream(stream), reason};
}

NotCarried tags_without_place(std::span<const std::string> keys, const std::string& container)
{
    std::string list;
    // The brackets matter: the separator is chosen first and then joined to the key. Without them
    // the key would be added to ", " only, and the first key would be lost.
    for (const std::string& key : keys)
        list += (list.empty() ? "" : ", ") + key;
    const bool one = keys.size() == 1;
    return {fmt::format("{} {}", one ? "tag" : "tags", list),
            fmt::format("the {} container has no place for {}", container, one ? "it" : "them")};
}

NotCarried chapters_without_place(std::size_t count, const std::string& container)
{
    const bool one = count == 1;
    return {fmt::format("{} {}", count, one ? "chapter" : "chapters"),
            fmt::format("the {} container has no place for {}", container, one ? "it" : "them")};
}

NotCarried description_without_place(const std::string& part,
                                     std::span<const StreamSummary> streams,
                                     const std::string& container)
{
    // The plural is made by adding an "s", so a part's name must be a word that allows it: "title
    // of #1 ..." for one stream, "titles of #1 ..., #2 ..." for two.
    const bool one = streams.size() == 1;
    return {fmt::format("{}{} of {}", part, one ? "" : "s", joined(streams)),
            fmt::format("the {} container has no place for {}", container, one ? "it" : "them")};
}

NotCarried styles_without_place(std::span<const StreamSummary> streams, const std::string& codec)
{
    // Always "them", even for one stream, as it refers to the styles and positions.
    return {fmt::format("styles and positions of {}", joined(streams)),
            fmt::format("{} has no place for {}", codec, "them")};
}

NotCarried chapter_times_without_place(std::size_t count, const std::string& container)
{
    return {fmt::format("times of {} {}", count, count == 1 ? "chapter" : "chapters"),
            fmt::format("the {} container keeps chapters back to back from the start of the file",
                        container)};
}

std::string not_carried_over_line(std::span<const NotCarried> dropped)
{
    // An empty result tells the caller that there is nothing to report.
    if (dropped.empty())
        return {};
    std::string text = "Not carried over: ";
    for (std::size_t i = 0; i < dropped.size(); ++i) {
        if (i > 0)
            text += "; ";
        // Items are parted by "; " because an item can contain commas itself, in a list of streams
        // or tags.
        text += fmt::format("{}: {}", dropped[i].what, dropped[i].reason);
    }
    return text;
}

ContainerRefusal container_refusal(const std::string& container,
                                   std::span<const StreamSummary> refused,
                                   std::span<const std::string> suggested_extensions,
                                   std::span<const OptOut> opt_outs)
{
    ContainerRefusal refusal;
    refusal.message = fmt::format("The {} container cannot hold {}", container, joined(refused));
    // The three extensions in this sentence must match the containers that output_preflight.cpp
    // tries, or the message would speak of ones that were not tested.
    std::string cause =
        suggested_extensions.empty()
            ? fmt::format("None of the containers .mkv, .mov or .mp4 takes {} either",
                          refused.size() == 1 ? "it" : "them")
            : fmt::format("Use an output name ending in {} instead",
                          alternatives(suggested_extensions));
    // The joint depends on the first half: "Use an output name ending in .mkv instead, or leave
    // the subtitles out with --no-subtitles", but "; " after the sentence that no other container
    // helps.
    if (!opt_outs.empty())
        cause += fmt::format("{}{}", suggested_extensions.empty() ? "; " : ", or ",
                             leave_out_hint(opt_outs));
    refusal.causes.push_back(std::move(cause));
    return refusal;
}

}  // namespace vantor::pipeline
