// The files a segmented conversion keeps in its work folder (the plan, each
// segment's analysis, the run's statistics, the encoded pieces' headers) share
// one frame: the four bytes "VSEG", four bytes naming the kind of file, a
// 16-bit format version, the record, and a CRC-32 of everything before it, all
// little-endian. A file of another kind, of another format version, cut short
// or damaged is refused with a message naming it; nothing half-read is used.
//
// Records are written with write_file_atomically (whole_file.hpp), so a file
// that is there is whole, and a step killed while writing leaves no file that
// counts as done. Records are declared field by field in record_layout.hpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vantor::pipeline {

// Appends little-endian fields; floats and doubles go as their bits.
class RecordWriter {
public:
    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void boolean(bool value) { u8(value ? 1 : 0); }
    void u16(std::uint16_t value);
    void u32(std::uint32_t value);
    void u64(std::uint64_t value);
    void i64(std::int64_t value) { u64(static_cast<std::uint64_t>(value)); }
    void f32(float value);
    void f64(double value);
    // A u64 length, then the bytes.
    void text(std::string_view value);
    void blob(std::span<const std::uint8_t> value);
    void floats(std::span<const float> values);
    void doubles(std::span<const double> values);
    void texts(std::span<const std::string> values);

    const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads what a RecordWriter wrote, in the same order. A read past the end
// gives zeros (or empty) and marks the reader failed; lengths are checked
// against what is left before anything is allocated.
class RecordReader {
public:
    explicit RecordReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t u8();
    bool boolean() { return u8() != 0; }
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    float f32();
    double f64();
    std::string text();
    std::vector<std::uint8_t> blob();
    std::vector<float> floats();
    std::vector<double> doubles();
    std::vector<std::string> texts();

    // Every byte was read and none was missing.
    bool complete() const noexcept { return !failed_ && at_ == bytes_.size(); }
    // Bytes not read yet.
    std::size_t left() const noexcept { return failed_ ? 0 : bytes_.size() - at_; }
    // Marks the record damaged: what was read does not make sense.
    void fail() noexcept { failed_ = true; }
    bool failed() const noexcept { return failed_; }

private:
    // The next `count` bytes, or an empty span (and failed) when fewer are left.
    std::span<const std::uint8_t> take(std::size_t count);
    // A length that `element_size`-byte elements of the rest can hold.
    std::size_t length(std::size_t element_size);

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

// The whole file: frame, `record`, checksum.
std::vector<std::uint8_t> seal_record(std::string_view kind, std::uint16_t version,
                                      std::span<const std::uint8_t> record);

// The record inside `file`, or an error naming `name`: "{name} is not a
// {what}", "{name} was written by another version of the program (format
// {found}, this one reads {version})", "{name} is damaged".
Result<std::vector<std::uint8_t>> open_record(std::span<const std::uint8_t> file,
                                              std::string_view kind, std::uint16_t version,
                                              const std::string& name, std::string_view what);

// "{name} is damaged": a record that opened but does not hold what it should.
Error damaged_record(const std::string& name);

}  // namespace vantor::pipeline
