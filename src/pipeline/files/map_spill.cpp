#include "pipeline/files/map_spill.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "dravel/encoder/interlaced_scan.hpp"

namespace vantor::pipeline {

namespace {

// Large enough that writing and reading cost a system call per several
// megabytes, small enough not to matter beside the decoder's frames.
constexpr std::size_t kBufferFloats = std::size_t{4} << 20 >> 2;

constexpr const char* kStoreMessage = "Cannot store analysis maps";
constexpr const char* kReadMessage = "Cannot read analysis maps";

// 0 on success, else the errno of the failure. A write that makes no
// progress without saying why counts as "no space".
int write_all_at(int fd, const void* data, std::size_t bytes, std::uint64_t offset)
{
    const auto* at = static_cast<const char*>(data);
    while (bytes > 0) {
        const std::size_t chunk = std::min<std::size_t>(bytes, SSIZE_MAX);
        const ssize_t written = ::pwrite(fd, at, chunk, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return ENOSPC;
        at += written;
        bytes -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    return 0;
}

// 0 on success, else the errno of the failure; a file that ends early is EIO.
int read_all_at(int fd, void* data, std::size_t bytes, std::uint64_t offset)
{
    auto* at = static_cast<char*>(data);
    while (bytes > 0) {
        const std::size_t chunk = std::min<std::size_t>(bytes, SSIZE_MAX);
        const ssize_t got = ::pread(fd, at, chunk, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            return EIO;
        at += got;
        bytes -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return 0;
}

// An unnamed file in `directory`, or -1 with errno set.
int create_unlinked_file(const std::string& directory)
{
#if defined(O_TMPFILE)
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // Only a file system without unnamed files falls back to a named one.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return -1;
#endif
    std::string name = directory + "/vantor-maps-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named < 0)
        return -1;
    if (::unlink(name.c_str()) != 0) {
        const int saved = errno;
        ::close(named);
        errno = saved;
        return -1;
    }
    return named;
}

}  // namespace

class MapSpill::Reader final : public MapReader {
public:
    explicit Reader(const MapSpill& spill)
        : spill_(spill),
          maps_per_window_(spill.blocks_per_map_ == 0
                               ? 1
                               : std::max<std::size_t>(1, kBufferFloats / spill.blocks_per_map_))
    {
    }

    bool next(std::span<const float>& map) override
    {
        if (next_ >= spill_.map_count_ || spill_.read_errno_ != 0)
            return false;
        const std::size_t blocks = spill_.blocks_per_map_;
        if (next_ >= window_first_ + window_maps_) {
            window_first_ = next_;
            window_maps_ = std::min<std::uint64_t>(maps_per_window_, spill_.map_count_ - next_);
            window_.resize(static_cast<std::size_t>(window_maps_) * blocks);
            if (!spill_.read_maps(window_first_, window_))
                return false;
        }
        map = std::span<const float>(window_).subspan(
            static_cast<std::size_t>(next_ - window_first_) * blocks, blocks);
        ++next_;
        return true;
    }

private:
    const MapSpill& spill_;
    std::size_t maps_per_window_;
    std::vector<float> window_;
    std::uint64_t window_first_ = 0;
    std::uint64_t window_maps_ = 0;
    std::uint64_t next_ = 0;
};

Result<std::unique_ptr<MapSpill>> MapSpill::create(const std::string& directory)
{
    const int fd = create_unlinked_file(directory);
    if (fd < 0)
        return Error::from_errno(kStoreMessage, errno);
    return std::make_unique<MapSpill>(fd, Passkey{});
}

MapSpill::MapSpill(int fd, Passkey) : fd_(fd) {}

MapSpill::~MapSpill()
{
    ::close(fd_);
}

void MapSpill::take_map(std::span<const float> map)
{
    if (map_count_ == 0)
        blocks_per_map_ = map.size();
    ++map_count_;
    if (write_errno_ != 0 || map.empty())
        return;
    if (map.size() > buffer_.size() - buffered_) {
        flush();
        if (map.size() > buffer_.size())
            buffer_.resize(std::max(kBufferFloats, map.size()));
    }
    std::memcpy(buffer_.data() + buffered_, map.data(), map.size_bytes());
    buffered_ += map.size();
}

void MapSpill::flush()
{
    write_at_end({buffer_.data(), buffered_});
    buffered_ = 0;
}

void MapSpill::write_at_end(std::span<const float> values)
{
    if (write_errno_ != 0 || values.empty())
        return;
    write_errno_ = write_all_at(fd_, values.data(), values.size_bytes(), file_floats_ * sizeof(float));
    file_floats_ += values.size();
}

Status MapSpill::finish()
{
    flush();
    // Reading needs no write buffer.
    std::vector<float>().swap(buffer_);
    return write_status();
}

Status MapSpill::write_status() const
{
    if (write_errno_ != 0)
        return Error::from_errno(kStoreMessage, write_errno_);
    return success();
}

Status MapSpill::read_status() const
{
    if (read_errno_ != 0)
        return Error::from_errno(kReadMessage, read_errno_);
    return success();
}

bool MapSpill::read_maps(std::uint64_t first_map, std::span<float> out) const
{
    if (read_errno_ == 0)
        read_errno_ = read_all_at(fd_, out.data(), out.size_bytes(),
                                  first_map * blocks_per_map_ * sizeof(float));
    return read_errno_ == 0;
}

std::unique_ptr<MapReader> MapSpill::read() const
{
    return std::make_unique<Reader>(*this);
}

void MapSpill::smooth_over_time(std::size_t map_count, std::size_t blocks_per_map)
{
    flush();
    if (write_errno_ != 0 || map_count < 3 || blocks_per_map == 0 || blocks_per_map != blocks_per_map_ ||
        map_count > map_count_)
        return;
    // The originals of the maps before, at and after the one being rewritten;
    // each map is read before it is overwritten.
    std::vector<float> before(blocks_per_map);
    std::vector<float> here(blocks_per_map);
    std::vector<float> after(blocks_per_map);
    std::vector<float> smoothed(blocks_per_map);
    if (!read_maps(0, before) || !read_maps(1, here))
        return;
    for (std::size_t m = 1; m + 1 < map_count; ++m) {
        if (!read_maps(m + 1, after))
            return;
        dravel::smooth_interior_map(before, here, after, smoothed);
        write_errno_ = write_all_at(fd_, smoothed.data(), blocks_per_map * sizeof(float),
                                    m * blocks_per_map * sizeof(float));
        if (write_errno_ != 0)
            return;
        before.swap(here);
        here.swap(after);
    }
}

std::string spill_directory(const std::string& chosen)
{
    if (!chosen.empty())
        return chosen;
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && *tmpdir != '\0')
        return tmpdir;
    return "/tmp";
}

}  // namespace vantor::pipeline
