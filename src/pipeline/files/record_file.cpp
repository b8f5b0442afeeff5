/*
 * Encodes and decodes the work folder's binary records at two levels. RecordWriter and
 * RecordReader handle the fields, turning values into bytes and back. seal_record and open_record
 * handle the frame around those bytes, and must agree on its layout. The reader carries a sticky
 * failed flag instead of returning an error from each call, so callers read a whole record and
 * check once at the end.
 */
#include "pipeline/files/record_file.hpp"

#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "pipeline/files/file_crc.hpp"

namespace vantor::pipeline {

namespace {

constexpr std::string_view kMagic = "VSEG";
// Magic, kind and version take 10 bytes; with the 4 of the checksum, the smallest file that can
// open has 14.
constexpr std::size_t kFrameBytes = 4 + 4 + 2;
constexpr std::size_t kCrcBytes = 4;

// Goes from the last byte to the first, so the bytes 34 12 give 0x1234. At most 8 bytes fit the
// result.
std::uint64_t read_le(std::span<const std::uint8_t> bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

void RecordWriter::u16(std::uint16_t value)
{
    // Shifting makes the byte order independent of the host's: 0x1234 is stored as 34 12.
    for (int i = 0; i < 2; ++i)
        bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void RecordWriter::u32(std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void RecordWriter::u64(std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void RecordWriter::f32(float value) { u32(std::bit_cast<std::uint32_t>(value)); }

void RecordWriter::f64(double value) { u64(std::bit_cast<std::uint64_t>(value)); }

void RecordWriter::text(std::string_view value)
{
    u64(value.size());
    bytes_.insert(bytes_.end(), value.begin(), value.end());
}

void RecordWriter::blob(std::span<const std::uint8_t> value)
{
    u64(value.size());
    bytes_.insert(bytes_.end(), value.begin(), value.end());
}

void RecordWriter::floats(std::span<const float> values)
{
    // The count is of elements, not bytes: three floats take 8 + 12 = 20 bytes.
    u64(values.size());
    for (float v : values)
        f32(v);
}

void RecordWriter::doubles(std::span<const double> values)
{
    u64(values.size());
    for (double v : values)
        f64(v);
}

void RecordWriter::texts(std::span<const std::string> values)
{
    u64(values.size());
    for (const std::string& v : values)
        text(v);
}

// The other reads all come through here, so one failure makes every later read fail too, and at_
// stays where it was.
std::span<const std::uint8_t> RecordReader::take(std::size_t count)
{
    // at_ never passes the end, so the subtraction cannot wrap, whereas at_ + count could with a
    // huge count.
    if (failed_ || count > bytes_.size() - at_) {
        failed_ = true;
        return {};
    }
    const auto taken = bytes_.subspan(at_, count);
    at_ += count;
    return taken;
}

std::size_t RecordReader::length(std::size_t element_size)
{
    const std::uint64_t count = u64();
    const std::size_t left = failed_ ? 0 : bytes_.size() - at_;
    // Dividing avoids the overflow that count * element_size could have. With 20 bytes left and
    // 8-byte elements, a count of 2 passes and 3 fails. The flag is tested as well because a
    // failed u64() returns 0, which would look like a valid empty length.
    if (failed_ || count > left / element_size) {
        failed_ = true;
        return 0;
    }
    return static_cast<std::size_t>(count);
}

std::uint8_t RecordReader::u8()
{
    const auto b = take(1);
    // One byte was asked for, so an empty span can only mean failure.
    return b.empty() ? 0 : b[0];
}

std::uint16_t RecordReader::u16()
{
    const auto b = take(2);
    return b.empty() ? 0 : static_cast<std::uint16_t>(read_le(b));
}

std::uint32_t RecordReader::u32()
{
    const auto b = take(4);
    return b.empty() ? 0 : static_cast<std::uint32_t>(read_le(b));
}

std::uint64_t RecordReader::u64()
{
    const auto b = take(8);
    return b.empty() ? 0 : read_le(b);
}

float RecordReader::f32() { return std::bit_cast<float>(u32()); }

double RecordReader::f64() { return std::bit_cast<double>(u64()); }

std::string RecordReader::text()
{
    const auto b = take(length(1));
    return std::string(b.begin(), b.end());
}

std::vector<std::uint8_t> RecordReader::blob()
{
    const auto b = take(length(1));
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

std::vector<float> RecordReader::floats()
{
    // length() has already made sure that all the elements are there, so the reads in the loop
    // cannot run out.
    std::vector<float> values(length(4));
    for (float& v : values)
        v = f32();
    return values;
}

std::vector<double> RecordReader::doubles()
{
    std::vector<double> values(length(8));
    for (double& v : values)
        v = f64();
    return values;
}

std::vector<std::string> RecordReader::texts()
{
    // Every text takes at least its 8-byte length.
    std::vector<std::string> values(length(8));
    // Unlike the fixed-size elements above, a text can still fail here on its own length; the
    // texts after it then come back empty.
    for (std::string& v : values)
        v = text();
    return values;
}

std::vector<std::uint8_t> seal_record(std::string_view kind, std::uint16_t version,
                                      std::span<const std::uint8_t> record)
{
    RecordWriter file;
    for (char c : kMagic)
        file.u8(static_cast<std::uint8_t>(c));
    // A shorter kind is padded with spaces and a longer one cut to four characters: "abc" becomes
    // "abc ". open_record builds its expected head the same way.
    for (std::size_t i = 0; i < 4; ++i)
        file.u8(static_cast<std::uint8_t>(i < kind.size() ? kind[i] : ' '));
    file.u16(version);
    std::vector<std::uint8_t> bytes = file.bytes();
    bytes.insert(bytes.end(), record.begin(), record.end());
    // Taken after the frame and record are joined, so damage to the kind or version is covered
    // too.
    const std::uint32_t crc = crc32_of(bytes);
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    return bytes;
}

Result<std::vector<std::uint8_t>> open_record(std::span<const std::uint8_t> file,
                                              std::string_view kind, std::uint16_t version,
                                              const std::string& name, std::string_view what)
{
    std::string expected_head(kMagic);
    for (std::size_t i = 0; i < 4; ++i)
        expected_head.push_back(i < kind.size() ? kind[i] : ' ');
    // The size test comes first because the comparison and the subspans below rely on at least 14
    // bytes being present.
    if (file.size() < kFrameBytes + kCrcBytes ||
        std::memcmp(file.data(), expected_head.data(), expected_head.size()) != 0)
        return Error(fmt::format("{} is not a {}", name, what));
    // The version is looked at before the checksum, so a file of another format gets its own
    // message even if its checksum would not match.
    const auto found = static_cast<std::uint16_t>(read_le(file.subspan(8, 2)));
    if (found != version)
        return Error(
            fmt::format("{} was written by another version of the program (format {}, this one "
                        "reads {})",
                        name, found, version));
    // For a 30-byte file the checksum covers the first 26 bytes, and the record is the 16 bytes
    // from offset 10.
    const std::size_t body = file.size() - kCrcBytes;
    if (crc32_of(file.first(body)) !=
        static_cast<std::uint32_t>(read_le(file.subspan(body, kCrcBytes))))
        return damaged_record(name);
    const auto record = file.subspan(kFrameBytes, body - kFrameBytes);
    return std::vector<std::uint8_t>(record.begin(), record.end());
}

Error damaged_record(const std::string& name) { return Error(fmt::format("{} is damaged", name)); }

}  // namespace vantor::pipeline
