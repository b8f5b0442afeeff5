// Fuzz entry for the sidecar reader. Half the inputs are taken as a whole
// file as they are; the other half build a valid file through the writer
// from random maps and then damage it (cut it, overwrite bytes, change header
// fields), so the damage meets the deep parts of the reader: the size checks
// and the inflation. A file the reader accepts must hold exactly the payload
// its header describes, within what its bytes can hold; an undamaged file
// must read back as written. Every decoding helper is run over an accepted
// file, so the sanitizers see them work on what the reader let through.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/map_sequence.hpp"
#include "dravel/format/half_float.hpp"
#include "dravel/format/raw_inflate.hpp"
#include "dravel/format/sidecar_maps.hpp"
#include "dravel/format/sidecar_payloads.hpp"
#include "dravel/format/sidecar_reader.hpp"
#include "dravel/format/sidecar_writer.hpp"
#include "fuzz/fuzz_entries.hpp"
#include "fuzz/fuzz_input.hpp"

namespace vantor::fuzz {
namespace {

std::uint64_t payload_bytes_for(const dravel::SidecarContents& c)
{
    const std::uint64_t blocks = c.blocks_per_map();
    const std::uint64_t mask = dravel::bitmask_bytes(static_cast<std::size_t>(blocks));
    const std::uint64_t maps = c.header.map_count;
    switch (c.payload_mode) {
    case dravel::SidecarMode::bitmask:
        return maps * mask;
    case dravel::SidecarMode::uint8_log:
        return maps * blocks;
    case dravel::SidecarMode::float16:
        return maps * blocks * 2;
    case dravel::SidecarMode::gop:
        return (maps + c.group_maps - 1) / c.group_maps * mask;
    }
    return 0;
}

// Runs every helper over every map, as the commands would.
void exercise(Checks& check, const dravel::SidecarContents& c)
{
    const std::vector<std::uint8_t> plain =
        dravel::holds_values(c) ? std::vector<std::uint8_t>{} : dravel::plain_skip_masks(c);
    // A grid without blocks can claim billions of maps in a few bytes.
    const std::size_t maps = std::min<std::size_t>(c.header.map_count, 4096);
    for (std::size_t m = 0; m < maps; ++m) {
        const dravel::MapFigures f = dravel::map_figures(c, plain, m);
        check.expect(f.skip_share >= 0.0f && f.skip_share <= 1.0f, "map {} skip share {}", m,
                     f.skip_share);
        if (dravel::holds_values(c)) {
            check.expect(dravel::map_values(c, m).size() == c.blocks_per_map(),
                         "map {} value count", m);
            check.expect(!(f.max_d < 0.0f), "map {} max {}", m, f.max_d);
        }
    }
    if (!dravel::holds_values(c)) {
        const float share = dravel::overall_skip_share(c, plain);
        check.expect(share >= 0.0f && share <= 1.0f, "overall skip share {}", share);
    }
    (void)dravel::run_d_max(c);
}

}  // namespace

std::string run_sidecar_reader(Bytes data)
{
    ByteReader in(data);
    Checks check;
    const std::uint8_t flags = in.u8();
    std::vector<std::uint8_t> file;
    std::vector<float> values;
    dravel::SidecarFields fields;
    std::uint8_t mode = 0;
    bool intact = false;
    if ((flags & 1u) == 0) {
        const auto rest = in.rest();
        file.assign(rest.begin(), rest.end());
    } else {
        const std::uint32_t cols = in.u8() % 11;
        const std::uint32_t rows = in.u8() % 7;
        const std::uint32_t map_count = in.u8() % 130;
        mode = (flags & 2u) != 0 ? in.u8() : static_cast<std::uint8_t>(in.u8() % 4);
        values.resize(std::size_t{cols} * rows * map_count);
        for (float& v : values)
            v = (flags & 4u) != 0 ? in.f32() : static_cast<float>(in.u8()) / 4.0f;
        fields.map_count = map_count;
        fields.block_size = (flags & 8u) != 0 ? 4 : 8;
        fields.cols = cols;
        fields.rows = rows;
        fields.width = cols * fields.block_size + in.u8() % 8;
        fields.height = rows * fields.block_size + in.u8() % 8;
        fields.frame_rate_num = in.u32();
        fields.frame_rate_den = in.u32();
        float sum = -0.0f;
        for (const float v : values) {
            sum += v;
            if (v > fields.d_max)
                fields.d_max = v;
        }
        fields.mean_d = values.empty() ? 0.0f : sum / static_cast<float>(values.size());
        const InMemoryMaps maps(values, map_count, std::size_t{cols} * rows);
        auto built = dravel::build_sidecar(fields, maps, mode, in.f32());
        if (!check.expect(built.ok(), "build_sidecar failed"))
            return check.failure();
        file = std::move(built->bytes);
        // Damage: none, a cut, overwritten bytes or changed header fields.
        const std::uint8_t damage = in.u8() % 4;
        intact = damage == 0;
        if (damage == 1 && !file.empty()) {
            file.resize(in.u16() % file.size());
        } else if (damage == 2) {
            const std::uint8_t count = 1 + in.u8() % 4;
            for (std::uint8_t i = 0; i < count && !file.empty(); ++i)
                file[in.u16() % file.size()] = in.u8();
        } else if (damage == 3) {
            const std::size_t at = 4 + 2 * (in.u8() % 14);  // any 16-bit slot of the header
            const std::uint16_t value = in.u16();
            file[at] = static_cast<std::uint8_t>(value);
            file[at + 1] = static_cast<std::uint8_t>(value >> 8);
        }
    }

    auto read = dravel::parse_sidecar(file);
    if (intact) {
        if (!check.expect(read.ok(), "an intact mode {} file was refused: {}", mode,
                          read.ok() ? "" : read.error().message()))
            return check.failure();
    }
    if (!read.ok()) {
        check.expect(!read.error().message().empty(), "a refusal without a reason");
        return check.failure();
    }
    const dravel::SidecarContents& c = read.value();
    check.expect(file.size() >= 32 && std::memcmp(file.data(), "DRVL", 4) == 0 && c.version == 2,
                 "accepted a file without magic or version 2");
    check.expect(c.header.block_size == 4 || c.header.block_size == 8, "accepted block size {}",
                 c.header.block_size);
    check.expect(std::uint64_t{c.header.cols} * c.header.block_size <= c.header.width &&
                     std::uint64_t{c.header.rows} * c.header.block_size <= c.header.height,
                 "accepted a grid larger than the picture");
    check.expect(c.payload.size() == payload_bytes_for(c),
                 "payload of {} bytes, the header gives {}", c.payload.size(),
                 payload_bytes_for(c));
    check.expect(c.payload.size() <= dravel::raw_inflate_bound(c.stored_payload_bytes) ||
                     c.payload_mode == dravel::SidecarMode::float16,
                 "payload larger than its stored bytes can hold");
    exercise(check, c);

    if (intact && !check.failed()) {
        check.expect(c.header.map_count == fields.map_count && c.header.cols == fields.cols &&
                         c.header.rows == fields.rows && c.header.mode == mode &&
                         c.header.frame_rate_num == fields.frame_rate_num &&
                         c.header.frame_rate_den == fields.frame_rate_den,
                     "header read back differently");
        if (c.payload_mode == dravel::SidecarMode::float16) {
            for (std::size_t i = 0; i < values.size(); ++i) {
                const float back = dravel::float_from_half(
                    static_cast<std::uint16_t>(c.payload[2 * i] | (c.payload[2 * i + 1] << 8)));
                check.expect(same_float(back, dravel::float_from_half(
                                                  dravel::half_from_float_truncated(values[i]))),
                             "half {} reads back as {}", i, back);
            }
        }
    }
    return check.failure();
}

}  // namespace vantor::fuzz
