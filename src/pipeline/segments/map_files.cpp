#include "pipeline/segments/map_files.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "pipeline/segments/plan/record_file.hpp"

namespace vantor::pipeline {

namespace {

constexpr std::size_t kBufferBytes = std::size_t{4} << 20;
constexpr const char* kStoreMessage = "Cannot store analysis maps";
constexpr const char* kReadMessage = "Cannot read analysis maps";

static_assert(sizeof(float) == 4 && std::endian::native == std::endian::little,
              "map files hold the floats' bytes as they are in memory");

}  // namespace

Result<std::unique_ptr<MapFileWriter>> MapFileWriter::create(const std::string& path)
{
    auto pending = PendingFile::create(path, kStoreMessage);
    if (!pending)
        return std::move(pending).error();
    const int fd = ::open(pending->write_path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return Error::from_errno(kStoreMessage, errno);
    return std::make_unique<MapFileWriter>(std::move(pending).value(), fd);
}

MapFileWriter::MapFileWriter(PendingFile file, int fd) : file_(std::move(file)), fd_(fd)
{
    buffer_.reserve(kBufferBytes);
}

MapFileWriter::~MapFileWriter()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void MapFileWriter::take_map(std::span<const float> map)
{
    if (written_.map_count == 0)
        written_.blocks_per_map = map.size();
    ++written_.map_count;
    if (write_errno_ != 0)
        return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(map.data());
    written_.crc = crc32_of({bytes, map.size_bytes()}, written_.crc);
    if (map.size_bytes() > kBufferBytes - buffer_.size())
        flush();
    buffer_.insert(buffer_.end(), bytes, bytes + map.size_bytes());
}

void MapFileWriter::flush()
{
    std::size_t done = 0;
    while (write_errno_ == 0 && done < buffer_.size()) {
        const ssize_t written =
            ::write(fd_, buffer_.data() + done, std::min<std::size_t>(buffer_.size() - done, SSIZE_MAX));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            write_errno_ = written < 0 ? errno : ENOSPC;
        else
            done += static_cast<std::size_t>(written);
    }
    buffer_.clear();
}

Status MapFileWriter::write_status() const
{
    if (write_errno_ != 0)
        return Error::from_errno(kStoreMessage, write_errno_);
    return success();
}

Result<WrittenMaps> MapFileWriter::finish()
{
    flush();
    VANTOR_TRY(write_status());
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0)
        return Error::from_errno(kStoreMessage, errno);
    VANTOR_TRY(file_.commit());
    return written_;
}

class MapFiles::Reader final : public MapReader {
public:
    Reader(const MapFiles& maps, std::uint64_t first_map) : maps_(maps)
    {
        const std::size_t blocks = std::max<std::size_t>(maps.blocks_per_map_, 1);
        maps_per_window_ = std::max<std::size_t>(1, kBufferBytes / sizeof(float) / blocks);
        // Find the file and the map in it where reading starts.
        while (file_ < maps_.files_.size() && first_map >= maps_.files_[file_].map_count) {
            first_map -= maps_.files_[file_].map_count;
            ++file_;
        }
        next_in_file_ = first_map;
        checking_ = first_map == 0;
    }

    ~Reader() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool next(std::span<const float>& map) override
    {
        if (maps_.read_failure_)
            return false;
        while (next_in_window_ >= window_maps_) {
            if (!fill_window())
                return false;
        }
        map = std::span<const float>(window_).subspan(next_in_window_ * maps_.blocks_per_map_,
                                                      maps_.blocks_per_map_);
        ++next_in_window_;
        return true;
    }

private:
    bool fail(Error error)
    {
        if (!maps_.read_failure_)
            maps_.read_failure_ = std::move(error);
        return false;
    }

    // The next window of maps, from the current file or the ones after it.
    bool fill_window()
    {
        for (;;) {
            if (file_ >= maps_.files_.size())
                return false;
            const MapFile& file = maps_.files_[file_];
            if (next_in_file_ < file.map_count)
                break;
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = -1;
            ++file_;
            next_in_file_ = 0;
            checking_ = true;
            crc_ = 0;
        }
        const MapFile& file = maps_.files_[file_];
        if (fd_ < 0) {
            fd_ = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd_ < 0)
                return fail(Error::from_errno(kReadMessage, errno));
        }
        const std::uint64_t count =
            std::min<std::uint64_t>(maps_per_window_, file.map_count - next_in_file_);
        window_.resize(static_cast<std::size_t>(count) * maps_.blocks_per_map_);
        const std::uint64_t offset = next_in_file_ * maps_.blocks_per_map_ * sizeof(float);
        auto* at = reinterpret_cast<char*>(window_.data());
        std::size_t left = window_.size() * sizeof(float);
        std::uint64_t position = offset;
        while (left > 0) {
            const ssize_t got = ::pread(fd_, at, std::min<std::size_t>(left, SSIZE_MAX), static_cast<off_t>(position));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return fail(Error::from_errno(kReadMessage, got < 0 ? errno : EIO));
            at += got;
            left -= static_cast<std::size_t>(got);
            position += static_cast<std::uint64_t>(got);
        }
        if (checking_)
            crc_ = crc32_of({reinterpret_cast<const std::uint8_t*>(window_.data()), window_.size() * sizeof(float)},
                            crc_);
        next_in_file_ += count;
        if (checking_ && next_in_file_ == file.map_count && file.crc && crc_ != *file.crc)
            return fail(Error(fmt::format("{}: {} is damaged", kReadMessage, file.path)));
        window_maps_ = count;
        next_in_window_ = 0;
        return true;
    }

    const MapFiles& maps_;
    std::size_t maps_per_window_ = 1;
    std::size_t file_ = 0;
    std::uint64_t next_in_file_ = 0;
    int fd_ = -1;
    bool checking_ = false;  // the current file is being read from its start
    std::uint32_t crc_ = 0;
    std::vector<float> window_;
    std::uint64_t window_maps_ = 0;
    std::uint64_t next_in_window_ = 0;
};

MapFiles::MapFiles(std::vector<MapFile> files, std::size_t blocks_per_map)
    : files_(std::move(files)), blocks_per_map_(blocks_per_map)
{
}

std::uint32_t MapFiles::map_count() const
{
    std::uint64_t total = 0;
    for (const MapFile& file : files_)
        total += file.map_count;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
}

std::unique_ptr<MapReader> MapFiles::read_from(std::uint64_t first_map) const
{
    return std::make_unique<Reader>(*this, first_map);
}

Status MapFiles::read_status() const
{
    if (read_failure_)
        return *read_failure_;
    return success();
}

}  // namespace vantor::pipeline
