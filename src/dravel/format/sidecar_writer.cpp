#include "dravel/format/sidecar_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/console.hpp"
#include "dravel/format/raw_deflate.hpp"
#include "dravel/format/sidecar_header.hpp"
#include "dravel/format/sidecar_payloads.hpp"

namespace vantor::dravel {
namespace {

std::string os_error_text(int errno_value)
{
    char buffer[256] = {};
    // GNU strerror_r returns the text, which may not live in `buffer`.
    return std::string(::strerror_r(errno_value, buffer, sizeof buffer));
}

// The error of a failed write or close: the system's text is the whole message.
Error os_error(int errno_value)
{
    return Error(os_error_text(errno_value));
}

class OutputFile {
public:
    explicit OutputFile(int fd) : fd_(fd) {}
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
                return os_error(errno);
            }
            if (written == 0)  // no progress and no reason given: do not spin
                return os_error(EIO);
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
        return success();
    }

    Status close()
    {
        const int fd = std::exchange(fd_, -1);
        // Linux releases the descriptor even when close fails, so no retry.
        if (::close(fd) != 0)
            return os_error(errno);
        return success();
    }

private:
    int fd_;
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

float ratio(std::size_t uncompressed, std::size_t compressed)
{
    // Raw deflate never yields 0 bytes, but the ratio must not divide by zero.
    if (compressed == 0)
        return 0.0f;
    return static_cast<float>(uncompressed) / static_cast<float>(compressed);
}

float kilobytes(std::size_t bytes)
{
    return static_cast<float>(bytes) / 1024.0f;
}

}  // namespace

Result<SidecarImage> build_sidecar(const SidecarMaps& maps, std::uint8_t mode, float threshold_ratio)
{
    VANTOR_TRY(check_value_count(maps));

    const SidecarHeader header{maps.width,     maps.height,         maps.block_size,
                               maps.cols,      maps.rows,           maps.map_count,
                               maps.frame_rate_num, maps.frame_rate_den, mode};
    const auto header_bytes = encode_sidecar_header(header);

    SidecarImage image;
    std::vector<std::uint8_t>& file = image.bytes;
    file.assign(header_bytes.begin(), header_bytes.end());

    const std::size_t map_count = maps.map_count;
    const std::size_t blocks = std::size_t{maps.cols} * maps.rows;
    const float threshold = threshold_ratio * maps.mean_d;

    switch (mode) {
    case 0: {
        const auto payload = bitmask_chain_payload(maps.values, map_count, blocks, threshold);
        append_f32_le(file, threshold);
        append_f32_le(file, maps.mean_d);
        auto compressed = append_raw_deflate(payload, kSidecarDeflateLevel, file);
        if (!compressed)
            return compressed.error();
        image.mode_line = fmt::format("Mode 0: bitmask+XOR {}B -> deflate {}B ({:.1f}x)", payload.size(),
                                      *compressed, ratio(payload.size(), *compressed));
        break;
    }
    case 1: {
        const auto payload = log_quantised_payload(maps.values, maps.d_max);
        append_f32_le(file, maps.d_max);
        append_f32_le(file, maps.mean_d);
        auto compressed = append_raw_deflate(payload, kSidecarDeflateLevel, file);
        if (!compressed)
            return compressed.error();
        image.mode_line = fmt::format("Mode 1: uint8 {}B -> deflate {}B ({:.1f}x), d_max={:.1f}",
                                      payload.size(), *compressed, ratio(payload.size(), *compressed),
                                      maps.d_max);
        break;
    }
    case 3: {
        const auto payload = gop_bitmask_payload(maps.values, map_count, blocks, threshold);
        append_f32_le(file, threshold);
        append_f32_le(file, maps.mean_d);
        append_u32_le(file, kGopGroupMaps);
        auto compressed = append_raw_deflate(payload, kSidecarDeflateLevel, file);
        if (!compressed)
            return compressed.error();
        image.mode_line = fmt::format("Mode 3: GOP bitmask ({} GOPs, {}f each) {}B -> deflate {}B ({:.1f}x)",
                                      gop_count(map_count), kGopGroupMaps, payload.size(), *compressed,
                                      ratio(payload.size(), *compressed));
        break;
    }
    default:
        // Mode 2, and any value the format does not define, store float16.
        append_half_float_payload(maps.values, file);
        image.mode_line = fmt::format("Mode 2: float16 {}B (raw)", 2 * maps.values.size());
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

Status write_sidecar(const std::string& path, const SidecarMaps& maps, std::uint8_t mode,
                     float threshold_ratio)
{
    // A malformed call must not leave a truncated file behind.
    VANTOR_TRY(check_value_count(maps));

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return Error::from_errno(fmt::format("Cannot create: {}", path), errno);
    OutputFile file(fd);

    auto image = build_sidecar(maps, mode, threshold_ratio);
    if (!image)
        return std::move(image).error();
    const std::size_t total = image->bytes.size();
    console::line(image->mode_line);
    console::line(sidecar_summary_line(maps, mode, total));

    VANTOR_TRY(file.write_all(image->bytes));
    VANTOR_TRY(file.close());
    console::line(fmt::format("Written: {} ({:.1f} KB)", path, kilobytes(total)));
    return success();
}

}  // namespace vantor::dravel
