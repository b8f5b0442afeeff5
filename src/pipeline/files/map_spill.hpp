// MapSpill: a conversion's maps, kept in a temporary file instead of memory,
// so that the run's memory does not grow with the input's length (4 bytes per
// block per frame go to disk instead).
//
// The cut between the analysis engine and the disk: the engine hands every
// finished map to this sink and knows nothing of files; the pipeline owns the
// spill, checks it after every frame, and reads the maps back through it. The
// file is created in the given directory already unlinked (O_TMPFILE, or
// mkstemp and unlink where the file system lacks that), so it disappears with
// its descriptor on every way the run can end, Ctrl-C and crashes included.
//
// Writes go through one large buffer and readers read through a window of
// whole maps (see map_file_io.hpp); the file's pages are the kernel's cache,
// not the process's memory. The v3 smoothing rewrites the maps in place, one
// map at a time.
//
// The engine cannot fail, so neither can take_map: the first failed write is
// kept and write_status() reports it ("Cannot store analysis maps" with the
// system's text as cause); nothing is written after it. A failed read ends
// the reader and is kept for read_status() ("Cannot read analysis maps").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/file_descriptor.hpp"
#include "common/map_sequence.hpp"
#include "dravel/analysis/map_sink.hpp"
#include "pipeline/files/map_file_io.hpp"

namespace vantor::pipeline {

class MapSpill final : public dravel::MapSink, public MapSequence {
public:
    // An empty spill file in `directory`. Every map of a run has the size of
    // the first one taken.
    static Result<std::unique_ptr<MapSpill>> create(const std::string& directory);

    MapSpill(const MapSpill&) = delete;
    MapSpill& operator=(const MapSpill&) = delete;
    ~MapSpill() override;

    void take_map(std::span<const float> map) override;
    void smooth_over_time(std::size_t map_count, std::size_t blocks_per_map) override;

    // Writes out the buffered maps; call after the last map, before reading.
    Status finish();
    // The first write failure so far, if any.
    Status write_status() const;
    // The first read failure so far, if any.
    Status read_status() const;

    std::uint32_t map_count() const override { return map_count_; }
    std::size_t blocks_per_map() const override { return blocks_per_map_; }
    std::unique_ptr<MapReader> read() const override;

private:
    class Reader;
    struct Passkey {};

public:
    // Only for create().
    MapSpill(FileDescriptor file, Passkey);

private:
    bool read_maps(std::uint64_t first_map, std::span<float> out) const;

    FileDescriptor file_;
    MapFileAppender writer_;
    std::size_t blocks_per_map_ = 0;
    std::uint32_t map_count_ = 0;
    mutable SystemStatus read_failure_;
};

// The directory for the spill file: `chosen` when not empty, otherwise
// TMPDIR when set and not empty, otherwise /tmp.
std::string spill_directory(const std::string& chosen);

}  // namespace vantor::pipeline
