/*
 * Compares an estimate of the analysis maps' size with the free space of a directory and words a
 * warning when it falls short. check_spill_space gathers the figures; the other two public
 * functions are pure arithmetic and text, and need no file system.
 */
#include "pipeline/files/spill_space.hpp"

#include <limits>

#include <sys/statvfs.h>

#include <fmt/format.h>

namespace vantor::pipeline {

namespace {

constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

// Decimal units, as disks are sold and as `df -H` shows them.
std::string size_text(std::uint64_t bytes)
{
    const double value = static_cast<double>(bytes);
    // 1,500,000,000 bytes gives "1.5 GB", and 400,000,000 gives "400 MB".
    if (value >= 1e9)
        return fmt::format("{:.1f} GB", value / 1e9);
    return fmt::format("{:.0f} MB", value / 1e6);
}

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b)
{
    // Tests by division before multiplying, since an unsigned product would wrap to a small number
    // and hide a shortfall. Zero is excluded to avoid dividing by it.
    if (a != 0 && b > kMost / a)
        return kMost;
    return a * b;
}

}  // namespace

std::uint64_t spill_bytes_needed(std::uint64_t frames, std::uint64_t blocks_per_map)
{
    // Also keeps frames - 1 from wrapping when frames is 0.
    if (frames < 2)
        return 0;
    return saturating_product(saturating_product(frames - 1, blocks_per_map), sizeof(float));
}

std::optional<std::string> spill_space_warning(std::uint64_t needed, std::uint64_t available,
                                               const std::string& directory)
{
    if (needed <= available)
        return std::nullopt;
    return fmt::format(
        "Warning: the analysis maps need about {} in {}, which has {} free; "
        "choose a directory with more room with --temp-dir",
        size_text(needed), directory, size_text(available));
}

std::optional<std::string> check_spill_space(const std::string& directory,
                                             std::uint64_t estimated_frames,
                                             std::uint64_t blocks_per_map)
{
    struct statvfs fs {};
    if (::statvfs(directory.c_str(), &fs) != 0)
        return std::nullopt;
    // statvfs counts f_bavail in f_frsize units; the block size stands in when that field is 0.
    const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    return spill_space_warning(spill_bytes_needed(estimated_frames, blocks_per_map),
                               saturating_product(fs.f_bavail, unit), directory);
}

}  // namespace vantor::pipeline
