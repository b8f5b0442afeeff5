#include "pipeline/segments/plan/work_dir.hpp"

#include <fmt/format.h>

namespace vantor::pipeline {

std::string WorkDir::file(const std::string& name) const
{
    return root_.empty() || root_.back() == '/' ? root_ + name : root_ + "/" + name;
}

std::string WorkDir::segment_file(std::uint32_t segment, const char* extension) const
{
    return file(fmt::format("segment-{:04}.{}", segment, extension));
}

}  // namespace vantor::pipeline
