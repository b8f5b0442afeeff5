/*
 * Encodes a sequence of maps as a sidecar and sends it to a file or to memory. Both build_sidecar
 * and write_sidecar check the sequence first and then run emit_sidecar, which pushes the header,
 * the mode's fields and the payload into a sink in file order. For a file, the bytes pass from the
 * sink through BufferedOutput to OutputFile, so the buffer must be flushed before the file is
 * closed. Nothing is sought or patched afterwards, which is why counts and statistics have to be
 * known before the first byte.
 */
#include "dravel/format/sidecar_writer.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fcntl.h>

#include <fmt/format.h>

#include "common/file_descriptor.hpp"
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
    OutputFile(FileDescriptor fd, const std::string& path) : fd_(std::move(fd)), path_(path) {}

    Status write_all(std::span<const std::uint8_t> bytes) { return report(fd_.write_all(bytes)); }
    // Closing explicitly lets the caller see an error that the system reports only at this point.
    Status close() { return report(fd_.close()); }

private:
    Status report(SystemStatus status) const
    {
        return status.reported_as(fmt::format("Cannot write: {}", path_));
    }

    FileDescriptor fd_;
    // Held by reference, so the string given to the constructor must outlive this object.
    const std::string& path_;
};

float ratio(std::uint64_t uncompressed, std::uint64_t compressed)
{
    // Raw deflate never yields 0 bytes, but the ratio must not divide by zero.
    if (compressed == 0)
        return 0.0f;
    return static_cast<float>(uncompressed) / static_cast<float>(compressed);
}

// Units of 1024 bytes: 1536 bytes give 1.5.
float kilobytes(std::uint64_t bytes) { return static_cast<float>(bytes) / 1024.0f; }

std::string compressed_mode_line(SidecarMode mode, std::uint64_t uncompressed,
                                 std::uint64_t compressed, std::size_t map_count, float d_max)
{
    const float r = ratio(uncompressed, compressed);
    switch (mode) {
    case SidecarMode::bitmask:
        return fmt::format("Mode 0: bitmask+XOR {}B -> deflate {}B ({:.1f}x)", uncompressed,
                           compressed, r);
    case SidecarMode::uint8_log:
        return fmt::format("Mode 1: uint8 {}B -> deflate {}B ({:.1f}x), d_max={:.1f}", uncompressed,
                           compressed, r, d_max);
    // Stands for the GOP mode. emit_sidecar describes a float16 payload with raw_mode_line and
    // does not come here for it.
    default:
        return fmt::format("Mode 3: GOP bitmask ({} GOPs, {}f each) {}B -> deflate {}B ({:.1f}x)",
                           gop_count(map_count), kGopGroupMaps, uncompressed, compressed, r);
    }
}

std::string raw_mode_line(std::uint64_t payload_bytes)
{
    return fmt::format("Mode 2: float16 {}B (raw)", payload_bytes);
}

// Passes on the mode byte as given, not the payload mode chosen from it. The initialisers are
// positional and must follow the member order of SidecarHeader.
SidecarHeader header_of(const SidecarFields& fields, std::uint8_t mode)
{
    return SidecarHeader{fields.width,          fields.height,         fields.block_size,
                         fields.cols,           fields.rows,           fields.map_count,
                         fields.frame_rate_num, fields.frame_rate_den, mode};
}

// The file written through one buffer, so small pieces cost no system call
// each; counts every byte handed in.
class BufferedOutput {
public:
    explicit BufferedOutput(OutputFile& file) : file_(file) { buffer_.reserve(kCapacity); }

    Status write(std::span<const std::uint8_t> bytes)
    {
        // Counted on arrival, before anything reaches the file, so the total matches the file only
        // after a successful flush.
        total_ += bytes.size();
        // The buffer never holds more than kCapacity, so the subtraction cannot wrap. With 200000
        // of 262144 bytes used, 62144 are free, and a piece of 100000 forces a flush first.
        if (bytes.size() > kCapacity - buffer_.size())
            VANTOR_TRY(flush());
        // A piece this large skips the buffer. The buffer is empty by now, either flushed just
        // above or empty from the start, so the bytes keep their order.
        if (bytes.size() >= kCapacity)
            return file_.write_all(bytes);
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return success();
    }

    // There is no destructor that does this, so the owner must call it after the last write or the
    // buffered tail is lost.
    Status flush()
    {
        const Status written = file_.write_all(buffer_);
        // Emptied even when the write failed, so a failed block is not sent again; the error goes
        // back to the caller.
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

Status check_sequence(const SidecarFields& fields, const MapSequence& maps)
{
    const std::uint64_t blocks = std::uint64_t{fields.cols} * fields.rows;
    // With no maps at all the map size is not compared, since it affects no byte of the payload.
    if (maps.map_count() != fields.map_count ||
        (maps.map_count() > 0 && maps.blocks_per_map() != blocks)) {
        return Error(fmt::format(
            "Sidecar maps hold {} maps of {} values, expected {} maps of {}x{} blocks",
            maps.map_count(), maps.blocks_per_map(), fields.map_count, fields.cols, fields.rows));
    }
    return success();
}

// Where the bytes of the file go, in order.
using ByteSink = RawDeflateWriter::Output;

// The fields a mode stores between the header and the payload.
std::vector<std::uint8_t> mode_fields(SidecarMode mode, const SidecarFields& fields,
                                      float threshold)
{
    std::vector<std::uint8_t> bytes;
    if (mode == SidecarMode::float16)
        return bytes;
    // The first slot is shared: d_max in mode 1, the threshold in modes 0 and 3. parse_sidecar
    // reads it at offset 32, mean_d at 36 and the group length at 40, so order and widths must
    // change on both sides together.
    append_f32_le(bytes, mode == SidecarMode::uint8_log ? fields.d_max : threshold);
    append_f32_le(bytes, fields.mean_d);
    if (mode == SidecarMode::gop)
        append_u32_le(bytes, kGopGroupMaps);
    return bytes;
}

// The one layout of the file: the header, the mode's fields, then the payload
// map by map, deflated for the compressed modes (0, 1, 3) and as it is
// otherwise. The maps are read once, in order, and each is checked for its
// length before it is read. Returns the mode line; the sequence's count and
// map size have been checked by the caller.
Result<std::string> emit_sidecar(const SidecarFields& fields, const MapSequence& maps,
                                 std::uint8_t mode, float threshold_ratio, const ByteSink& sink)
{
    VANTOR_TRY(sink(encode_sidecar_header(header_of(fields, mode))));
    const SidecarMode payload_mode = sidecar_mode(mode);
    // Relative to the run's mean: a ratio of 0.5 with a mean_d of 8 gives 4. The same value is
    // stored in the file and given to the encoder, so a reader sees the threshold that was really
    // applied.
    const float threshold = threshold_ratio * fields.mean_d;
    VANTOR_TRY(sink(mode_fields(payload_mode, fields, threshold)));

    // Opened after the header and mode fields have gone straight to the sink, so these stay
    // uncompressed. Left empty for float16, which also serves below as the test for a raw payload.
    std::optional<RawDeflateWriter> deflater;
    if (payload_mode != SidecarMode::float16) {
        auto opened = RawDeflateWriter::open(kSidecarDeflateLevel, sink);
        if (!opened)
            return std::move(opened).error();
        deflater.emplace(std::move(opened).value());
    }
    std::uint64_t payload_bytes = 0;  // before compression
    std::vector<std::uint8_t> piece;
    // Counts the bytes before compression and sends them through the deflater if there is one,
    // otherwise directly to the sink.
    const auto put_piece = [&]() -> Status {
        payload_bytes += piece.size();
        return deflater ? deflater->write(piece) : sink(piece);
    };

    const std::size_t blocks = std::size_t{fields.cols} * fields.rows;
    SidecarPayloadEncoder encoder(payload_mode, blocks, threshold, fields.d_max);
    std::uint32_t maps_read = 0;
    std::span<const float> map;
    // The count is tested before next(), so no map beyond fields.map_count is requested from the
    // reader.
    for (auto reader = maps.read(); maps_read < fields.map_count && reader->next(map);
         ++maps_read) {
        if (map.size() != blocks)
            return Error(fmt::format("Sidecar map {} holds {} values, expected {}", maps_read,
                                     map.size(), blocks));
        // One vector is reused for all maps; clearing it keeps the previous map's bytes from being
        // sent twice.
        piece.clear();
        encoder.add(map, piece);
        VANTOR_TRY(put_piece());
    }
    // The header has already promised map_count maps, so a sequence that ends early has to fail
    // the whole write.
    if (maps_read != fields.map_count)
        return Error(
            fmt::format("Sidecar maps end after {} of {} maps", maps_read, fields.map_count));
    piece.clear();
    // Gives the encoder a chance to hand over what it still holds; this must come before the
    // deflate stream is ended.
    encoder.finish(piece);
    VANTOR_TRY(put_piece());

    if (!deflater)
        return raw_mode_line(payload_bytes);
    // Ends the deflate stream and yields the compressed size for the mode line.
    auto compressed = deflater->finish();
    if (!compressed)
        return std::move(compressed).error();
    return compressed_mode_line(payload_mode, payload_bytes, *compressed, fields.map_count,
                                fields.d_max);
}

Status write_file(const std::string& path, const std::string& name, const SidecarFields& fields,
                  const MapSequence& maps, std::uint8_t mode, float threshold_ratio,
                  std::optional<SidecarPayload>& payload)
{
    // A malformed call must not leave a truncated file behind.
    VANTOR_TRY(check_sequence(fields, maps));

    SystemStatus opened;
    // O_TRUNC empties an existing file at once, which is why the sequence is checked before this
    // line. The permissions 0666 are narrowed by the process's umask.
    FileDescriptor fd = FileDescriptor::open(path, O_WRONLY | O_CREAT | O_TRUNC, opened, 0666);
    VANTOR_TRY(opened.reported_as(fmt::format("Cannot create: {}", name)));
    OutputFile file(std::move(fd), name);
    BufferedOutput out(file);
    auto mode_line =
        emit_sidecar(fields, maps, mode, threshold_ratio,
                     [&out](std::span<const std::uint8_t> bytes) { return out.write(bytes); });
    if (!mode_line)
        return std::move(mode_line).error();
    // The order matters: after the flush every byte has been handed to the system, so payload can
    // be set, and it stays set if the close then fails.
    VANTOR_TRY(out.flush());
    payload = SidecarPayload{std::move(mode_line).value(), out.total()};
    return file.close();
}

}  // namespace

Result<SidecarImage> build_sidecar(const SidecarFields& fields, const MapSequence& maps,
                                   std::uint8_t mode, float threshold_ratio)
{
    VANTOR_TRY(check_sequence(fields, maps));
    SidecarImage image;
    // Appending reports no failure of its own, so an error from emit_sidecar comes from the maps
    // or the deflater, and the partial image is dropped.
    const auto append = [&image](std::span<const std::uint8_t> bytes) {
        image.bytes.insert(image.bytes.end(), bytes.begin(), bytes.end());
        return success();
    };
    auto mode_line = emit_sidecar(fields, maps, mode, threshold_ratio, append);
    if (!mode_line)
        return std::move(mode_line).error();
    image.mode_line = std::move(mode_line).value();
    return image;
}

SidecarWrite write_sidecar(const std::string& path, const SidecarFields& fields,
                           const MapSequence& maps, std::uint8_t mode, float threshold_ratio,
                           const std::string& name_in_messages)
{
    SidecarWrite outcome;
    const std::string& name = name_in_messages.empty() ? path : name_in_messages;
    // payload is filled through a reference rather than returned, so that it can accompany a
    // failed status.
    outcome.status = write_file(path, name, fields, maps, mode, threshold_ratio, outcome.payload);
    return outcome;
}

std::string sidecar_summary_line(const SidecarFields& fields, std::uint8_t mode,
                                 std::size_t total_bytes)
{
    // A total of 2048 bytes ends the line with "total=2048B (2.0KB)".
    return fmt::format("Dravel: mode={}, {} frames, {}x{} blocks, total={}B ({:.1f}KB)",
                       static_cast<unsigned>(mode), fields.map_count, fields.cols, fields.rows,
                       total_bytes, kilobytes(total_bytes));
}

std::string sidecar_written_line(const std::string& path, std::uint64_t total_bytes)
{
    return fmt::format("Written: {} ({:.1f} KB)", path, kilobytes(total_bytes));
}

}  // namespace vantor::dravel
