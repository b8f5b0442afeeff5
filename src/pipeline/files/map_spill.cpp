/*
 * Keeps a run's maps in a nameless temporary file. take_map appends them through the buffered
 * writer, smooth_over_time rewrites them in place, finish pushes out what is still buffered, and
 * readers then walk the file window by window. The first map fixes the block count behind every
 * read offset, so a reader must be made after it. Write failures stay in the writer, while one
 * read failure is shared by all readers.
 */
#include "pipeline/files/map_spill.hpp"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "dravel/analysis/interlaced_scan.hpp"

namespace vantor::pipeline {

namespace {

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
    // mkostemp puts the name it chose into this string, which the unlink below then uses.
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named < 0)
        return -1;
    if (::unlink(name.c_str()) != 0) {
        // close may change errno, and the caller reports the unlink's error.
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
    explicit Reader(const MapSpill& spill) : spill_(spill), window_(spill.blocks_per_map_) {}

    bool next(std::span<const float>& map) override
    {
        if (next_ >= spill_.map_count_ || !spill_.read_failure_.ok())
            return false;
        // The window has nothing to give at first and after its last map. next_ is then the index
        // of the first map to load: with 100 maps and 32 per window, the fills start at 0, 32, 64
        // and 96, the last one asking for 4.
        if (!window_.next(map)) {
            spill_.read_failure_ = window_.fill(spill_.file_, next_, spill_.map_count_ - next_);
            if (!spill_.read_failure_.ok() || !window_.next(map))
                return false;
        }
        ++next_;
        return true;
    }

private:
    const MapSpill& spill_;
    MapWindow window_;
    std::uint64_t next_ = 0;
};

Result<std::unique_ptr<MapSpill>> MapSpill::create(const std::string& directory)
{
    FileDescriptor file(create_unlinked_file(directory));
    if (!file.is_open())
        return Error::from_errno(kStoreMapsMessage, errno);
    return std::make_unique<MapSpill>(std::move(file), Passkey{});
}

// The writer keeps a reference to the member file_, not to the moved-from parameter, so file_ must
// stay declared before writer_.
MapSpill::MapSpill(FileDescriptor file, Passkey) : file_(std::move(file)), writer_(file_) {}

MapSpill::~MapSpill() = default;

void MapSpill::take_map(std::span<const float> map)
{
    if (map_count_ == 0)
        blocks_per_map_ = map.size();
    ++map_count_;
    writer_.append(map);
}

Status MapSpill::finish()
{
    writer_.flush();
    // Reading needs no write buffer.
    writer_.release_buffer();
    return write_status();
}

Status MapSpill::write_status() const { return writer_.status(); }

Status MapSpill::read_status() const { return read_failure_.reported_as(kReadMapsMessage); }

bool MapSpill::read_maps(std::uint64_t first_map, std::span<float> out) const
{
    // After one failure no further read is tried, so the first error is the one kept.
    if (read_failure_.ok())
        read_failure_ = read_floats_at(file_, out, first_map * blocks_per_map_ * sizeof(float));
    return read_failure_.ok();
}

std::unique_ptr<MapReader> MapSpill::read() const { return std::make_unique<Reader>(*this); }

void MapSpill::smooth_over_time(std::size_t map_count, std::size_t blocks_per_map)
{
    // The maps are read back from the file below, so none may still wait in the buffer.
    writer_.flush();
    if (writer_.failed() || map_count < 3 || blocks_per_map == 0 ||
        blocks_per_map != blocks_per_map_ || map_count > map_count_)
        return;
    // The originals of the maps before, at and after the one being rewritten;
    // each map is read before it is overwritten.
    std::vector<float> before(blocks_per_map);
    std::vector<float> here(blocks_per_map);
    std::vector<float> after(blocks_per_map);
    std::vector<float> smoothed(blocks_per_map);
    if (!read_maps(0, before) || !read_maps(1, here))
        return;
    // The first and last maps stay as they are: of 5 maps, 1 to 3 are rewritten. A failure midway
    // leaves the earlier ones already smoothed.
    for (std::size_t m = 1; m + 1 < map_count; ++m) {
        if (!read_maps(m + 1, after))
            return;
        dravel::smooth_interior_map(before, here, after, smoothed);
        writer_.write_at(smoothed, m * blocks_per_map * sizeof(float));
        if (writer_.failed())
            return;
        // After map 1 is written, before holds the original map 1 and here the original map 2; the
        // old before becomes the buffer for map 3. Reading map 1 back instead would feed smoothed
        // values into map 2.
        before.swap(here);
        here.swap(after);
    }
}

std::string spill_directory(const std::string& chosen)
{
    if (!chosen.empty())
        return chosen;
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, since an empty path names no directory.
    if (tmpdir != nullptr && *tmpdir != '\0')
        return tmpdir;
    return "/tmp";
}

}  // namespace vantor::pipeline
