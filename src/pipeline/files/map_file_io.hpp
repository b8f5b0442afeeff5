// The maps' bytes on disk, as the spill (map_spill.hpp) and a segmented
// conversion's map files keep them: 4 bytes per block, the floats' bytes as
// they are in memory, map after map, nothing else.
//
// Both go through a buffer of a few megabytes, so Pass 1 makes one system
// call per several megabytes, and read through a window of whole maps of the
// same size (or one map if that is larger), so any number of passes over the
// maps costs bounded memory. A failure is kept, not thrown: the engine that
// hands the maps over cannot fail, so the owner reports it after the frame
// ("Cannot store analysis maps" / "Cannot read analysis maps" with the
// system's text as cause).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "common/file_descriptor.hpp"

namespace vantor::pipeline {

inline constexpr const char* kStoreMapsMessage = "Cannot store analysis maps";
inline constexpr const char* kReadMapsMessage = "Cannot read analysis maps";

// Appends maps to a file that starts empty, through one buffer; nothing is
// written after the first failure.
class MapFileAppender {
public:
    explicit MapFileAppender(const FileDescriptor& file) : file_(file) {}

    // Buffers `map`, writing out the buffer first when it would not fit.
    void append(std::span<const float> map);
    // Writes out what is buffered.
    void flush();
    // Writes `values` over the file's bytes at `offset` (maps rewritten in place).
    void write_at(std::span<const float> values, std::uint64_t offset);
    // Gives the buffer's memory back (after the last map).
    void release_buffer();

    bool failed() const noexcept { return !failure_.ok(); }
    // The first failure, as "Cannot store analysis maps".
    Status status() const { return failure_.reported_as(kStoreMapsMessage); }

private:
    const FileDescriptor& file_;
    std::vector<float> buffer_;
    std::size_t buffered_ = 0;      // floats waiting in buffer_
    std::uint64_t file_bytes_ = 0;  // bytes already in the file
    SystemStatus failure_;
};

// A window of whole maps read from one map file at a time.
class MapWindow {
public:
    explicit MapWindow(std::size_t blocks_per_map);

    // The next map of the window; false once every map it holds was taken.
    bool next(std::span<const float>& map);
    // Replaces the window with the maps of `file` from map `first` on, as
    // many as it holds and `most` at most.
    SystemStatus fill(const FileDescriptor& file, std::uint64_t first, std::uint64_t most);
    // The maps and the bytes the last fill read.
    std::uint64_t maps() const noexcept { return count_; }
    std::span<const std::uint8_t> bytes() const;

private:
    std::size_t blocks_per_map_;
    std::size_t maps_per_window_;
    std::vector<float> maps_;
    std::uint64_t count_ = 0;
    std::uint64_t taken_ = 0;
};

// Reads `out.size()` floats from `file` at `offset` bytes.
SystemStatus read_floats_at(const FileDescriptor& file, std::span<float> out, std::uint64_t offset);

}  // namespace vantor::pipeline
