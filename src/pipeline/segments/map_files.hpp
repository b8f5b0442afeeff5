// The maps of a segmented conversion on disk: each segment's maps in a file of
// its own (4 bytes per block, little-endian floats, map after map, nothing
// else), written once by the analysis of that segment, and read back in run
// order as one sequence of maps across the files.
//
// The writer is the engine's sink: maps go through a buffer of a few
// megabytes (map_file_io.hpp) to a temporary file that takes its name once
// complete, with the CRC-32 of every byte. The reader holds a window of whole
// maps at a time and checks each file it reads from start to end against its
// CRC: a file that reads differently is a failure, kept for read_status()
// like any read error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/file_descriptor.hpp"
#include "common/map_sequence.hpp"
#include "dravel/analysis/map_sink.hpp"
#include "pipeline/files/map_file_io.hpp"
#include "pipeline/files/pending_file.hpp"

namespace vantor::pipeline {

struct WrittenMaps {
    std::uint64_t map_count = 0;
    std::uint64_t blocks_per_map = 0;
    std::uint32_t crc = 0;
};

class MapFileWriter final : public dravel::MapSink {
public:
    // "Cannot store analysis maps" with the system's error.
    static Result<std::unique_ptr<MapFileWriter>> create(const std::string& path);

    void take_map(std::span<const float> map) override;
    // Segments analyse complete maps; the interlaced scan's smoothing is
    // applied when the run's maps are replayed, never here.
    void smooth_over_time(std::size_t, std::size_t) override {}

    // The first write failure so far, if any.
    Status write_status() const;
    // Writes out what is buffered and puts the file in place.
    Result<WrittenMaps> finish();

    MapFileWriter(PendingFile pending, FileDescriptor file);
    ~MapFileWriter() override;
    MapFileWriter(const MapFileWriter&) = delete;
    MapFileWriter& operator=(const MapFileWriter&) = delete;

private:
    PendingFile pending_;
    FileDescriptor file_;
    MapFileAppender writer_;
    WrittenMaps written_;
};

struct MapFile {
    std::string path;
    std::uint64_t map_count = 0;
    std::optional<std::uint32_t> crc;  // checked when the file is read whole
};

class MapFiles final : public MapSequence {
public:
    MapFiles(std::vector<MapFile> files, std::size_t blocks_per_map);

    std::uint32_t map_count() const override;
    std::size_t blocks_per_map() const override { return blocks_per_map_; }
    std::unique_ptr<MapReader> read() const override { return read_from(0); }
    std::unique_ptr<MapReader> read_from(std::uint64_t first_map) const override;

    // The first read failure so far ("Cannot read analysis maps" with the
    // system's text, or naming a damaged file), if any.
    Status read_status() const;

private:
    class Reader;

    std::vector<MapFile> files_;
    std::size_t blocks_per_map_;
    mutable std::optional<Error> read_failure_;
};

}  // namespace vantor::pipeline
