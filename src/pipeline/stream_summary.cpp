/*
 * Builds the wording of messages about streams and returns it as strings, leaving the printing to
 * the caller. describe_stream words one stream, joined lists several with commas, and the two
 * message functions set that list into a sentence.
 */
#include "pipeline/stream_summary.hpp"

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

// ".mkv", ".mkv or .mov", ".mkv, .mov or .avi"
std::string alternatives(std::span<const std::string> items)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The separator goes in front of every item but the first, so a single item gets none and
        // two items get only " or ".
        if (i > 0)
            text += i + 1 == items.size() ? " or " : ", ";
        text += items[i];
    }
    return text;
}

}  // namespace

std::string describe_stream(const StreamSummary& stream)
{
    std::string details = stream.codec;
    // Both sides must be positive, so a video of unknown size shows its codec without a size
    // instead of "0x0".
    if (stream.kind == "video" && stream.width > 0 && stream.height > 0)
        details += fmt::format(" {}x{}", stream.width, stream.height);
    // "und" is how containers say that no language was given.
    if (!stream.language.empty() && stream.language != "und")
        details += fmt::format(", {}", stream.language);
    return fmt::format("#{} {} ({})", stream.index, stream.kind, details);
}

std::string not_carried_over_line(std::span<const StreamSummary> dropped)
{
    // Without this check an empty list would still give the bare "Not carried over: ".
    if (dropped.empty())
        return {};
    return "Not carried over: " + joined(dropped);
}

ContainerRefusal container_refusal(const std::string& container,
                                   std::span<const StreamSummary> refused,
                                   std::span<const std::string> suggested_extensions)
{
    ContainerRefusal refusal;
    refusal.message = fmt::format("The {} container cannot hold {}", container, joined(refused));
    // Exactly one cause is added either way, and the pronoun follows the number of refused
    // streams.
    if (suggested_extensions.empty())
        refusal.causes.push_back(fmt::format("None of the containers .mkv, .mov or .mp4 takes {} either",
                                             refused.size() == 1 ? "it" : "them"));
    else
        refusal.causes.push_back(fmt::format("Use an output name ending in {} instead",
                                             alternatives(suggested_extensions)));
    return refusal;
}

}  // namespace vantor::pipeline
