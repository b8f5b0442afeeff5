#include "dravel/format/sidecar_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "dravel/format/raw_deflate.hpp"
#include "dravel/format/sidecar_header.hpp"
#include "dravel/format/sidecar_mode.hpp"
#include "dravel/format/sidecar_payloads.hpp"

namespace vantor::dravel {
namespace {

// A failed write or close reports "Cannot write: <path>" caused by the
// system's text.
class OutputFile {
public:
    OutputFile(int fd, const std::string& path) : fd_(fd), path_(path) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    Status write_all(std::span<const std::uint8_t> bytes)
    {
        while (!bytes.empty()) {
            const std::size_t chunk = std::min<std::size_t>(bytes.size(), SSIZE_MAX);
            const ssize_t written = ::write(fd_, bytes.data(), chunk);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return write_error(errno);
            }
            if (written == 0)  // no progress and no reason given: do not spin
                return write_error(EIO);
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
        return success();
    }

    Status close()
    {
        const int fd = std::exchange(fd_, -1);
        // Linux releases the descriptor even when close fails, so no retry.
        if (::close(fd) != 0)
            return write_error(errno);
        return success();
    }

private:
    Error write_error(int errno_value) const
    {
        return Error::from_errno(fmt::format("Cannot write: {}", path_), errno_value);
    }

    int fd_;
    const std::string& path_;
};

Status check_value_count(const SidecarMaps& maps)
{
    const std::uint64_t blocks = std::uint64_t{maps.cols} * maps.rows;
    const std::uint64_t expected = blocks * maps.map_count;
    if (maps.values.size() != expected) {
        return Error(fmt::format("Sidecar maps hold {} values, expected {} ({} maps of {}x{} blocks)",
                                 maps.values.size(), expected, maps.map_count, maps.cols, maps.rows));
    }
    return success();
}

float ratio(std::uint64_t uncompressed, std::uint64_t compressed)
{
    // Raw deflate never yields 0 bytes, but the ratio must not divide by zero.
    if (compressed == 0)
        return 0.0f;
    return static_cast<float>(uncompressed) / static_cast<float>(compressed);
}

float kilobytes(std::uint64_t bytes)
{
    return static_cast<float>(bytes) / 1024.0f;
}

std::string compressed_mode_line(SidecarMode mode, std::uint64_t uncompressed, std::uint64_t compressed,
                                 std::size_t map_count, float d_max)
{
    const float r = ratio(uncompressed, compressed);
    switch (mode) {
    case SidecarMode::bitmask:
        return fmt::format("Mode 0: bitmask+XOR {}B -> deflate {}B ({:.1f}x)", uncompressed, compressed, r);
    case SidecarMode::uint8_log:
        return fmt::format("Mode 1: uint8 {}B -> deflate {}B ({:.1f}x), d_max={:.1f}", uncompressed,
                           compressed, r, d_max);
    default:
        return fmt::format("Mode 3: GOP bitmask ({} GOPs, {}f each) {}B -> deflate {}B ({:.1f}x)",
                           gop_count(map_count), kGopGroupMaps, uncompressed, compressed, r);
    }
}

std::string raw_mode_line(std::uint64_t payload_bytes)
{
    return fmt::format("Mode 2: float16 {}B (raw)", payload_bytes);
}

SidecarHeader header_of(const SidecarMaps& maps, std::uint8_t mode)
{
    return SidecarHeader{maps.width,     maps.height,         maps.block_size,
                         maps.cols,      maps.rows,           maps.map_count,
                         maps.frame_rate_num, maps.frame_rate_den, mode};
}

// The file written through one buffer, so small pieces cost no system call
// each; counts every byte handed in.
class BufferedOutput {
public:
    explicit BufferedOutput(OutputFile& file) : file_(file) { buffer_.reserve(kCapacity); }

    Status write(std::span<const std::uint8_t> bytes)
    {
        total_ += bytes.size();
        if (bytes.size() > kCapacity - buffer_.size())
            VANTOR_TRY(flush());
        if (bytes.size() >= kCapacity)
            return file_.write_all(bytes);
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return success();
    }

    Status flush()
    {
        const Status written = file_.write_all(buffer_);
        buffer_.clear();
        return written;
    }

    std::uint64_t total() const noexcept { return total_; }

private:
    static constexpr std::size_t kCapacity = std::size_t{256} << 10;
    OutputFile& file_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t total_ = 0;
};

Status check_sequence(const SidecarMaps& fields, const MapSequence& maps)
{
    const std::uint64_t blocks = std::uint64_t{fields.cols} * fields.rows;
    if (maps.map_count() != fields.map_count || (maps.map_count() > 0 && maps.blocks_per_map() != blocks)) {
        return Error(fmt::format("Sidecar maps hold {} maps of {} values, expected {} maps of {}x{} blocks",
                                 maps.map_count(), maps.blocks_per_map(), fields.map_count, fields.cols,
                                 fields.rows));
    }
    return success();
}

// Streams the payload of a compressed mode (0, 1 or 3) map by map through
// `deflater`; the maps are read once, in order.
Status deflate_payload(const SidecarMaps& fields, const MapSequence& maps, SidecarMode mode,
                       float threshold, RawDeflateWriter& deflater)
{
    const std::size_t blocks = std::size_t{fields.cols} * fields.rows;
    const std::size_t mask_bytes = bitmask_bytes(blocks);
    const float log_range = std::log(1.0f + fields.d_max);
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> previous;
    std::vector<std::uint8_t> piece;
    std::size_t m = 0;
    std::span<const float> map;
    for (auto reader = maps.read(); reader->next(map); ++m) {
        piece.clear();
        if (mode == SidecarMode::uint8_log) {
            for (float v : map)
                piece.push_back(log_quantise(v, log_range));
            VANTOR_TRY(deflater.write(piece));
            continue;
        }
        plain.clear();
        append_skip_bitmask(map, threshold, plain);
        plain.resize(mask_bytes, 0);
        if (mode == SidecarMode::bitmask) {
            // The chain XORs against the previous plain mask, not the stored one.
            if (m == 0) {
                VANTOR_TRY(deflater.write(plain));
            } else {
                for (std::size_t b = 0; b < mask_bytes; ++b)
                    piece.push_back(static_cast<std::uint8_t>(plain[b] ^ previous[b]));
                VANTOR_TRY(deflater.write(piece));
            }
            previous.swap(plain);
            continue;
        }
        // GOP: OR the plain masks of each group of maps; store it when the group ends.
        if (m % kGopGroupMaps == 0)
            previous.assign(mask_bytes, 0);
        for (std::size_t b = 0; b < mask_bytes; ++b)
            previous[b] |= plain[b];
        if (m % kGopGroupMaps == kGopGroupMaps - 1 || m + 1 == fields.map_count)
            VANTOR_TRY(deflater.write(previous));
    }
    return success();
}

}  // namespace

Result<SidecarImage> build_sidecar(const SidecarMaps& maps, std::uint8_t mode, float threshold_ratio)
{
    VANTOR_TRY(check_value_count(maps));

    const auto header_bytes = encode_sidecar_header(header_of(maps, mode));

    SidecarImage image;
    std::vector<std::uint8_t>& file = image.bytes;
    file.assign(header_bytes.begin(), header_bytes.end());

    const std::size_t map_count = maps.map_count;
    const std::size_t blocks = std::size_t{maps.cols} * maps.rows;
    const float threshold = threshold_ratio * maps.mean_d;
    const SidecarMode payload_mode = sidecar_mode(mode);

    switch (payload_mode) {
    case SidecarMode::bitmask: {
        const auto payload = bitmask_chain_payload(maps.values, map_count, blocks, threshold);
        append_f32_le(file, threshold);
        append_f32_le(file, maps.mean_d);
        auto compressed = append_raw_deflate(payload, kSidecarDeflateLevel, file);
        if (!compressed)
            return compressed.error();
        image.mode_line = compressed_mode_line(payload_mode, payload.size(), *compressed, map_count, maps.d_max);
        break;
    }
    case SidecarMode::uint8_log: {
        const auto payload = log_quantised_payload(maps.values, maps.d_max);
        append_f32_le(file, maps.d_max);
        append_f32_le(file, maps.mean_d);
        auto compressed = append_raw_deflate(payload, kSidecarDeflateLevel, file);
        if (!compressed)
            return compressed.error();
        image.mode_line = compressed_mode_line(payload_mode, payload.size(), *compressed, map_count, maps.d_max);
        break;
    }
    case SidecarMode::gop: {
        const auto payload = gop_bitmask_payload(maps.values, map_count, blocks, threshold);
        append_f32_le(file, threshold);
        append_f32_le(file, maps.mean_d);
        append_u32_le(file, kGopGroupMaps);
        auto compressed = append_raw_deflate(payload, kSidecarDeflateLevel, file);
        if (!compressed)
            return compressed.error();
        image.mode_line = compressed_mode_line(payload_mode, payload.size(), *compressed, map_count, maps.d_max);
        break;
    }
    case SidecarMode::float16:
        append_half_float_payload(maps.values, file);
        image.mode_line = raw_mode_line(2 * maps.values.size());
        break;
    }
    return image;
}

std::string sidecar_summary_line(const SidecarMaps& maps, std::uint8_t mode, std::size_t total_bytes)
{
    return fmt::format("Dravel: mode={}, {} frames, {}x{} blocks, total={}B ({:.1f}KB)",
                       static_cast<unsigned>(mode), maps.map_count, maps.cols, maps.rows, total_bytes,
                       kilobytes(total_bytes));
}

std::string sidecar_written_line(const std::string& path, std::uint64_t total_bytes)
{
    return fmt::format("Written: {} ({:.1f} KB)", path, kilobytes(total_bytes));
}

namespace {

Status stream_sidecar(const std::string& path, const SidecarMaps& fields, const MapSequence& maps,
                      std::uint8_t mode, float threshold_ratio, std::optional<SidecarPayload>& payload)
{
    // A malformed call must not leave a truncated file behind.
    VANTOR_TRY(check_sequence(fields, maps));

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return Error::from_errno(fmt::format("Cannot create: {}", path), errno);
    OutputFile file(fd, path);
    BufferedOutput out(file);

    const auto header_bytes = encode_sidecar_header(header_of(fields, mode));
    VANTOR_TRY(out.write(header_bytes));
    const float threshold = threshold_ratio * fields.mean_d;
    std::vector<std::uint8_t> fixed;
    std::string mode_line;
    const SidecarMode payload_mode = sidecar_mode(mode);
    if (payload_mode != SidecarMode::float16) {
        append_f32_le(fixed, payload_mode == SidecarMode::uint8_log ? fields.d_max : threshold);
        append_f32_le(fixed, fields.mean_d);
        if (payload_mode == SidecarMode::gop)
            append_u32_le(fixed, kGopGroupMaps);
        VANTOR_TRY(out.write(fixed));
        auto deflater = RawDeflateWriter::open(
            kSidecarDeflateLevel, [&out](std::span<const std::uint8_t> bytes) { return out.write(bytes); });
        if (!deflater)
            return std::move(deflater).error();
        VANTOR_TRY(deflate_payload(fields, maps, payload_mode, threshold, *deflater));
        auto compressed = deflater->finish();
        if (!compressed)
            return std::move(compressed).error();
        mode_line = compressed_mode_line(payload_mode, deflater->bytes_in(), *compressed, fields.map_count,
                                         fields.d_max);
    } else {
        std::vector<std::uint8_t> halves;
        std::span<const float> map;
        for (auto reader = maps.read(); reader->next(map);) {
            halves.clear();
            append_half_float_payload(map, halves);
            VANTOR_TRY(out.write(halves));
        }
        mode_line = raw_mode_line(out.total() - header_bytes.size());
    }
    VANTOR_TRY(out.flush());
    payload = SidecarPayload{std::move(mode_line), out.total()};
    return file.close();
}

}  // namespace

SidecarWrite write_sidecar(const std::string& path, const SidecarMaps& fields, const MapSequence& maps,
                           std::uint8_t mode, float threshold_ratio)
{
    SidecarWrite outcome;
    outcome.status = stream_sidecar(path, fields, maps, mode, threshold_ratio, outcome.payload);
    return outcome;
}

SidecarWrite write_sidecar(const std::string& path, const SidecarMaps& maps, std::uint8_t mode,
                           float threshold_ratio)
{
    if (auto checked = check_value_count(maps); !checked)
        return SidecarWrite{std::nullopt, std::move(checked)};
    const InMemoryMaps sequence(maps.values, maps.map_count, std::size_t{maps.cols} * maps.rows);
    return write_sidecar(path, maps, sequence, mode, threshold_ratio);
}

}  // namespace vantor::dravel
