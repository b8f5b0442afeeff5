/*
 * Stores maps in a file with a running checksum, and reads a list of such files back as one
 * numbered sequence. Neither side reports errors where they occur: take_map() returns nothing, so
 * a write failure surfaces in write_status() or finish(), and a Reader's next() returns false both
 * at the end and on failure, so read_status() must be asked afterwards. Readers of one MapFiles
 * share its first failure.
 */
#include "pipeline/segments/map_files.hpp"

#include <algorithm>
#include <climits>

#include <fcntl.h>

#include <fmt/format.h>

#include "pipeline/files/file_crc.hpp"

namespace vantor::pipeline {

Result<std::unique_ptr<MapFileWriter>> MapFileWriter::create(const std::string& path)
{
    auto pending = PendingFile::create(path, kStoreMapsMessage);
    if (!pending)
        return std::move(pending).error();
    auto file = pending->open_for_writing(kStoreMapsMessage);
    if (!file)
        return std::move(file).error();
    return std::make_unique<MapFileWriter>(std::move(pending).value(), std::move(file).value());
}

// writer_ is built from the member file_, not from the emptied parameter, so file_ must stay
// declared before writer_.
MapFileWriter::MapFileWriter(PendingFile pending, FileDescriptor file)
    : pending_(std::move(pending)), file_(std::move(file)), writer_(file_)
{
}

MapFileWriter::~MapFileWriter() = default;

void MapFileWriter::take_map(std::span<const float> map)
{
    if (written_.map_count == 0)
        written_.blocks_per_map = map.size();
    ++written_.map_count;
    // After a failure the maps are still counted but no longer summed or stored; finish() then
    // returns the error instead of these figures.
    if (writer_.failed())
        return;
    written_.crc = crc32_of({reinterpret_cast<const std::uint8_t*>(map.data()), map.size_bytes()},
                            written_.crc);
    writer_.append(map);
}

Status MapFileWriter::write_status() const { return writer_.status(); }

// The order matters: flushing can reveal a write failure, closing can report another, and only a
// file that passed both is committed.
Result<WrittenMaps> MapFileWriter::finish()
{
    writer_.flush();
    VANTOR_TRY(write_status());
    VANTOR_TRY(file_.close().reported_as(kStoreMapsMessage));
    VANTOR_TRY(pending_.commit());
    return written_;
}

class MapFiles::Reader final : public MapReader {
public:
    Reader(const MapFiles& maps, std::uint64_t first_map)
        : maps_(maps), window_(maps.blocks_per_map_)
    {
        // Find the file and the map in it where reading starts.
        while (file_ < maps_.files_.size() && first_map >= maps_.files_[file_].map_count) {
            // With files of 10, 5 and 8 maps, first_map 12 becomes map 2 of the second file.
            first_map -= maps_.files_[file_].map_count;
            ++file_;
        }
        next_in_file_ = first_map;
        // The CRC covers a whole file, so a file entered in the middle cannot be compared; the
        // files after it are.
        checking_ = first_map == 0;
    }

    bool next(std::span<const float>& map) override
    {
        if (maps_.read_failure_)
            return false;
        while (!window_.next(map)) {
            if (!fill_window())
                return false;
        }
        return true;
    }

private:
    // Only the first failure is kept, and it stops every reader of these maps at its next call.
    bool fail(Error error)
    {
        if (!maps_.read_failure_)
            maps_.read_failure_ = std::move(error);
        return false;
    }

    // The next window of maps, from the current file or the ones after it.
    bool fill_window()
    {
        // Moves past finished and empty files, resetting the position and CRC for each new one.
        for (;;) {
            if (file_ >= maps_.files_.size())
                return false;
            const MapFile& file = maps_.files_[file_];
            if (next_in_file_ < file.map_count)
                break;
            descriptor_ = FileDescriptor();
            ++file_;
            next_in_file_ = 0;
            checking_ = true;
            crc_ = 0;
        }
        const MapFile& file = maps_.files_[file_];
        if (!descriptor_.is_open()) {
            SystemStatus opened;
            descriptor_ = FileDescriptor::open(file.path, O_RDONLY, opened);
            if (!opened)
                return fail(opened.reported_as(kReadMapsMessage).error());
        }
        // Limits the window to the current file, so it never spans two files with separate CRCs.
        const std::uint64_t most = file.map_count - next_in_file_;
        if (const SystemStatus read = window_.fill(descriptor_, next_in_file_, most); !read)
            return fail(read.reported_as(kReadMapsMessage).error());
        if (checking_)
            crc_ = crc32_of(window_.bytes(), crc_);
        next_in_file_ += window_.maps();
        // Compared once the last window is loaded, before its maps are handed out; maps from
        // earlier windows have already been delivered by then.
        if (checking_ && next_in_file_ == file.map_count && file.crc && crc_ != *file.crc)
            return fail(Error(fmt::format("{}: {} is damaged", kReadMapsMessage, file.path)));
        return true;
    }

    const MapFiles& maps_;
    MapWindow window_;
    std::size_t file_ = 0;
    std::uint64_t next_in_file_ = 0;
    FileDescriptor descriptor_;
    bool checking_ = false;  // the current file is being read from its start
    std::uint32_t crc_ = 0;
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
    // Summed in 64 bits and capped, so a huge total does not wrap to a small count.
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
