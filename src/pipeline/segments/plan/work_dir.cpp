/*
 * Builds the paths of the work folder's files as plain strings, without touching the file system.
 */
#include "pipeline/segments/plan/work_dir.hpp"

#include <fmt/format.h>

namespace vantor::pipeline {

std::string WorkDir::file(const std::string& name) const
{
    // An empty root gives the bare name, relative to the current directory; adding a slash would
    // point at the file system's root.
    return root_.empty() || root_.back() == '/' ? root_ + name : root_ + "/" + name;
}

std::string WorkDir::segment_file(std::uint32_t segment, const char* extension) const
{
    // Padded to at least four digits: 7 gives segment-0007, while 12345 keeps all five.
    return file(fmt::format("segment-{:04}.{}", segment, extension));
}

std::string WorkDir::segment_trial_video(std::uint32_t segment, std::uint32_t trial) const
{
    return file(fmt::format("segment-{:04}.trial-{}.video", segment, trial));
}

std::string WorkDir::segment_trial_piece(std::uint32_t segment, std::uint32_t trial) const
{
    return file(fmt::format("segment-{:04}.trial-{}.piece", segment, trial));
}

}  // namespace vantor::pipeline
