#include "pipeline/segments/plan/work_dir.hpp"

#include <sys/stat.h>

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

bool file_exists(const std::string& path)
{
    struct stat status = {};
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace vantor::pipeline
