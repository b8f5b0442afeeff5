/*
 * Moves float maps between memory and a file as raw bytes, in large batches both ways. Appended
 * maps collect in a buffer that goes out at a running file offset; write_at bypasses both, so
 * appended maps must be flushed before they are rewritten or read back. For reading, fill loads a
 * run of whole maps and next hands them out until it returns false.
 */
#include "pipeline/files/map_file_io.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vantor::pipeline {

namespace {

// Large enough that writing and reading cost a system call per several
// megabytes, small enough not to matter beside the decoder's frames.
constexpr std::size_t kBufferFloats = (std::size_t{4} << 20) / sizeof(float);

static_assert(sizeof(float) == 4 && std::endian::native == std::endian::little,
              "map files hold the floats' bytes as they are in memory");

std::span<const std::uint8_t> bytes_of(std::span<const float> values)
{
    return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()};
}

}  // namespace

void MapFileAppender::append(std::span<const float> map)
{
    if (failed() || map.empty())
        return;
    if (map.size() > buffer_.size() - buffered_) {
        // The buffer starts with size zero, so the first map also comes this way and allocates it.
        // After the flush the resize has no waiting floats to preserve.
        flush();
        if (map.size() > buffer_.size())
            buffer_.resize(std::max(kBufferFloats, map.size()));
    }
    std::memcpy(buffer_.data() + buffered_, map.data(), map.size_bytes());
    buffered_ += map.size();
}

void MapFileAppender::flush()
{
    const std::span<const float> values(buffer_.data(), buffered_);
    buffered_ = 0;
    write_at(values, file_bytes_);
    file_bytes_ += values.size_bytes();
}

void MapFileAppender::write_at(std::span<const float> values, std::uint64_t offset)
{
    if (failed() || values.empty())
        return;
    failure_ = file_.write_all_at(bytes_of(values), offset);
}

void MapFileAppender::release_buffer()
{
    // Swapping with an empty vector frees the capacity, which clear() would keep; floats not yet
    // flushed are dropped.
    std::vector<float>().swap(buffer_);
    buffered_ = 0;
}

MapWindow::MapWindow(std::size_t blocks_per_map)
    : blocks_per_map_(blocks_per_map),
      maps_per_window_(
          std::max<std::size_t>(1, kBufferFloats / std::max<std::size_t>(blocks_per_map, 1)))
{
}

bool MapWindow::next(std::span<const float>& map)
{
    if (taken_ >= count_)
        return false;
    // The span points into maps_, so it holds good only until the next fill.
    map = std::span<const float>(maps_).subspan(static_cast<std::size_t>(taken_) * blocks_per_map_,
                                                blocks_per_map_);
    ++taken_;
    return true;
}

SystemStatus MapWindow::fill(const FileDescriptor& file, std::uint64_t first, std::uint64_t most)
{
    count_ = std::min<std::uint64_t>(maps_per_window_, most);
    taken_ = 0;
    maps_.resize(static_cast<std::size_t>(count_) * blocks_per_map_);
    const SystemStatus status =
        read_floats_at(file, maps_, first * blocks_per_map_ * sizeof(float));
    // Makes next() return false rather than hand out partly read floats.
    if (!status)
        count_ = 0;
    return status;
}

std::span<const std::uint8_t> MapWindow::bytes() const { return bytes_of(maps_); }

SystemStatus read_floats_at(const FileDescriptor& file, std::span<float> out, std::uint64_t offset)
{
    return file.read_all_at({reinterpret_cast<std::uint8_t*>(out.data()), out.size_bytes()},
                            offset);
}

}  // namespace vantor::pipeline
