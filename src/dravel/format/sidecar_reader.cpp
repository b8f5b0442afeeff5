/*
 * Turns the bytes of a sidecar into a SidecarContents and refuses input whose sizes disagree.
 * read_sidecar_file loads the file and hands it to parse_sidecar, which decodes the fixed header,
 * checks the block grid, reads the fields the mode adds and then works out how long the payload
 * must be. That length is known before the payload is copied or inflated. Each length check has to
 * stay ahead of the reads that rely on it, because the byte helpers index without checking bounds.
 */
#include "dravel/format/sidecar_reader.hpp"

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "common/file_descriptor.hpp"
#include "dravel/format/raw_inflate.hpp"
#include "dravel/format/sidecar_payloads.hpp"

namespace vantor::dravel {
namespace {

// Reads two bytes, low byte first: 0x34 0x12 gives 0x1234. The caller must have checked that at +
// 1 lies inside b.
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at)
{
    // Each byte is widened to unsigned before its shift; left as a promoted int, a top byte of
    // 0x80 or more would be shifted into the sign bit.
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

float f32_at(std::span<const std::uint8_t> b, std::size_t at)
{
    return std::bit_cast<float>(u32_at(b, at));
}

// a * b, or nothing when the product does not fit 64 bits.
std::optional<std::uint64_t> checked_product(std::uint64_t a, std::uint64_t b)
{
    // Dividing the limit finds the overflow before it can happen. The test for 0 guards that
    // division, and a zero factor then gives the product 0.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::nullopt;
    return a * b;
}

// Bytes of the mode's own fields after the header.
std::size_t mode_field_bytes(SidecarMode payload_mode)
{
    switch (payload_mode) {
    case SidecarMode::bitmask:
    case SidecarMode::uint8_log:
        return 8;
    case SidecarMode::gop:
        return 12;
    case SidecarMode::float16:
        break;
    }
    return 0;
}

// Size of the payload before compression, from the header and mode fields.
Result<std::uint64_t> expected_payload_bytes(const SidecarContents& c)
{
    const std::uint64_t blocks = c.blocks_per_map();
    const std::uint64_t mask = bitmask_bytes(static_cast<std::size_t>(blocks));
    const std::uint64_t maps = c.header.map_count;
    std::optional<std::uint64_t> bytes;
    switch (c.payload_mode) {
    case SidecarMode::bitmask:
        bytes = checked_product(maps, mask);
        break;
    case SidecarMode::uint8_log:
        bytes = checked_product(maps, blocks);
        break;
    case SidecarMode::float16:
        // Two bytes per value. cols and rows were read from 16-bit fields, so blocks stays below
        // 2^32 and doubling it cannot wrap.
        bytes = checked_product(maps, blocks * 2);
        break;
    case SidecarMode::gop:
        // Rounds up so that a short last group still gets its mask: 10 maps in groups of 4 give
        // (10 + 4 - 1) / 4 = 3 masks. group_maps must not be 0 here, which parse_sidecar has
        // ensured.
        bytes = checked_product((maps + c.group_maps - 1) / c.group_maps, mask);
        break;
    }
    if (!bytes)
        return Error(fmt::format("{} maps of {}x{} blocks do not fit in any file", maps,
                                 c.header.cols, c.header.rows));
    return *bytes;
}

Status check_geometry(const SidecarHeader& h)
{
    if (h.block_size != 4 && h.block_size != 8)
        return Error(fmt::format("Block size {} is neither 4 nor 8", h.block_size));
    // The grid may be smaller than the picture but not larger: with 8 px blocks a width of 1920
    // takes 240 columns, while 241 would need 1928.
    if (std::uint64_t{h.cols} * h.block_size > h.width ||
        std::uint64_t{h.rows} * h.block_size > h.height)
        return Error(fmt::format("A grid of {}x{} blocks of {} px does not fit a {}x{} picture",
                                 h.cols, h.rows, h.block_size, h.width, h.height));
    return success();
}

Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path)
{
    SystemStatus opened;
    const FileDescriptor file = FileDescriptor::open(path, O_RDONLY, opened);
    VANTOR_TRY(opened.reported_as(fmt::format("Cannot open: {}", path)));
    struct stat info {};
    // Asks the open descriptor, not the path, so the size belongs to the file being read even if
    // the path is replaced meanwhile.
    if (::fstat(file.get(), &info) != 0)
        return Error::from_errno(fmt::format("Cannot read: {}", path), errno);
    // A device or a pipe has no size to bound the read by.
    if (!S_ISREG(info.st_mode))
        return Error(fmt::format("Cannot read: {}", path), {"Not a regular file"});
    const auto size = static_cast<std::size_t>(info.st_size);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    // A file that shrank while being read gives what it still holds.
    VANTOR_TRY(file.read_to_end(bytes, size).reported_as(fmt::format("Cannot read: {}", path)));
    return bytes;
}

}  // namespace

Result<SidecarContents> parse_sidecar(std::span<const std::uint8_t> file)
{
    // The fixed-offset reads below, up to the mode byte at 28, depend on this length.
    if (file.size() < kSidecarHeaderBytes)
        return Error(fmt::format("The file has {} bytes, fewer than the {}-byte header",
                                 file.size(), kSidecarHeaderBytes));
    if (std::memcmp(file.data(), "DRVL", 4) != 0)
        return Error("The file does not start with \"DRVL\"");

    SidecarContents c;
    c.version = u16_at(file, 4);
    if (c.version != kSidecarVersion)
        return Error(
            fmt::format("Format version {} is not known (only {} is)", c.version, kSidecarVersion));
    c.header.width = u16_at(file, 6);
    c.header.height = u16_at(file, 8);
    c.header.block_size = u16_at(file, 10);
    c.header.cols = u16_at(file, 12);
    c.header.rows = u16_at(file, 14);
    c.header.map_count = u32_at(file, 16);
    c.header.frame_rate_num = u32_at(file, 20);
    c.header.frame_rate_den = u32_at(file, 24);
    c.header.mode = file[28];
    VANTOR_TRY(check_geometry(c.header));

    // header.mode keeps the raw byte for the caller, while payload_mode decides the layout from
    // here on.
    c.payload_mode = sidecar_mode(c.header.mode);
    const std::size_t payload_at = kSidecarHeaderBytes + mode_field_bytes(c.payload_mode);
    if (file.size() < payload_at)
        return Error(fmt::format(
            "The file has {} bytes, fewer than the {} that header and mode {} fields take",
            file.size(), payload_at, c.header.mode));
    switch (c.payload_mode) {
    case SidecarMode::bitmask:
        c.threshold = f32_at(file, 32);
        c.mean_d = f32_at(file, 36);
        break;
    case SidecarMode::uint8_log:
        c.d_max = f32_at(file, 32);
        c.mean_d = f32_at(file, 36);
        break;
    case SidecarMode::gop:
        c.threshold = f32_at(file, 32);
        c.mean_d = f32_at(file, 36);
        c.group_maps = u32_at(file, 40);
        // Has to be refused before expected_payload_bytes, which divides by it.
        if (c.group_maps == 0)
            return Error("The group length of mode 3 is 0");
        break;
    case SidecarMode::float16:
        break;
    }

    auto expected = expected_payload_bytes(c);
    if (!expected)
        return std::move(expected).error();
    // subspan needs an offset within the file, which the check against payload_at has established.
    const std::span<const std::uint8_t> stored = file.subspan(payload_at);
    c.stored_payload_bytes = stored.size();
    if (c.payload_mode == SidecarMode::float16) {
        // Both a truncated payload and trailing bytes fail this test. For example, 3 maps of 100
        // blocks need exactly 3 * 200 = 600 bytes.
        if (stored.size() != *expected)
            return Error(fmt::format("The payload has {} bytes, the header gives {}", stored.size(),
                                     *expected));
        c.payload.assign(stored.begin(), stored.end());
        return c;
    }
    auto inflated = inflate_raw_exact(stored, static_cast<std::size_t>(*expected));
    if (!inflated)
        return std::move(inflated).error();
    c.payload = std::move(inflated).value();
    return c;
}

Result<SidecarContents> read_sidecar_file(const std::string& path)
{
    auto bytes = read_whole_file(path);
    if (!bytes)
        return std::move(bytes).error();
    auto contents = parse_sidecar(*bytes);
    if (!contents)
        return contents.error().wrapped(fmt::format("Not a valid sidecar: {}", path));
    // The contents own their payload, so they stay valid after the file buffer is released here.
    return contents;
}

}  // namespace vantor::dravel
