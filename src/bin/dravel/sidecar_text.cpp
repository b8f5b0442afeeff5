/*
 * Formats a sidecar that has already been read, as prose lines or as table rows. info_text goes
 * through the header fields and then adds a summary that depends on the payload mode. frames_table
 * makes one row per map from map_figures and map_time_seconds. Both split the modes into those
 * that hold values and those that hold skip masks, and unpack the masks once before using them.
 * The small helpers at the top decide how rates, shares and non-finite numbers are shown.
 */
#include "bin/dravel/sidecar_text.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "dravel/format/sidecar_maps.hpp"
#include "dravel/format/sidecar_payloads.hpp"

namespace vantor::dravel_cli {
namespace {

using dravel::SidecarMode;

std::string rate_text(const dravel::SidecarHeader& h)
{
    // A zero in either term counts as an unknown rate, which also keeps the division below from
    // dividing by zero. 30000/1001 prints as 29.970 frames/s.
    if (h.frame_rate_den == 0 || h.frame_rate_num == 0)
        return fmt::format("{}/{} (unknown)", h.frame_rate_num, h.frame_rate_den);
    return fmt::format("{}/{} ({:.3f} frames/s)", h.frame_rate_num, h.frame_rate_den,
                       static_cast<double>(h.frame_rate_num) / h.frame_rate_den);
}

// Takes a share from 0 to 1, so 0.125 prints as 12.5%.
std::string percent(float share) { return fmt::format("{:.1f}%", share * 100.0f); }

// A number for CSV (empty when not finite) or JSON (null when not finite).
std::string csv_number(double value)
{
    return std::isfinite(value) ? fmt::format("{}", value) : "";
}

std::string json_number(double value)
{
    return std::isfinite(value) ? fmt::format("{}", value) : "null";
}

// Floats have their own helpers because the shortest decimal depends on the type: 0.1f prints as
// 0.1, but widened to double it would print as 0.10000000149011612.
std::string csv_float(float value) { return std::isfinite(value) ? fmt::format("{}", value) : ""; }

std::string json_float(float value)
{
    // JSON has no notation for NaN or infinity, so null takes their place.
    return std::isfinite(value) ? fmt::format("{}", value) : "null";
}

}  // namespace

std::string info_text(const std::string& path, const dravel::SidecarContents& c)
{
    const dravel::SidecarHeader& h = c.header;
    std::string out;
    const auto line = [&out](const std::string& text) {
        out += text;
        out += '\n';
    };
    line(fmt::format("File: {}", path));
    line(fmt::format("Format version: {}", c.version));
    // The header's mode number and the form of the payload can differ. When a float16 payload
    // comes with a number other than 2, the line shows both.
    if (c.payload_mode == SidecarMode::float16 && h.mode != 2)
        line(fmt::format("Payload mode: {} (stored as float16)", h.mode));
    else
        line(fmt::format("Payload mode: {} ({})", h.mode,
                         dravel::sidecar_mode_name(c.payload_mode)));
    line(fmt::format("Picture: {}x{} px", h.width, h.height));
    line(fmt::format("Block size: {} px", h.block_size));
    line(fmt::format("Grid: {}x{} blocks", h.cols, h.rows));
    line(fmt::format("Maps: {}", h.map_count));
    line(fmt::format("Frame rate: {}", rate_text(h)));

    const std::optional<float> d_max = dravel::run_d_max(c);
    if (c.has_mean_d())
        line(fmt::format("mean_d: {}", c.mean_d));
    else
        line("mean_d: not stored in this mode");
    // The uint8_log branch dereferences d_max without a test, so run_d_max has to return a value
    // for that mode. Where another mode yields one, the line labels it as the largest stored
    // value.
    if (c.payload_mode == SidecarMode::uint8_log)
        line(fmt::format("d_max: {}", *d_max));
    else if (d_max)
        line(fmt::format("d_max: {} (largest stored value)", *d_max));
    else
        line("d_max: not stored in this mode");

    if (c.payload_mode == SidecarMode::float16)
        line(fmt::format("Payload: {} bytes stored, {} bytes uncompressed (raw halves)",
                         c.stored_payload_bytes, c.payload.size()));
    else
        line(fmt::format("Payload: {} bytes stored (deflate), {} bytes uncompressed",
                         c.stored_payload_bytes, c.payload.size()));

    switch (c.payload_mode) {
    case SidecarMode::bitmask: {
        const std::vector<std::uint8_t> plain = dravel::plain_skip_masks(c);
        line(fmt::format("Skip threshold T: {}", c.threshold));
        line(fmt::format("Skip blocks: {} of all blocks",
                         percent(dravel::overall_skip_share(c, plain))));
        break;
    }
    case SidecarMode::gop: {
        const std::vector<std::uint8_t> plain = dravel::plain_skip_masks(c);
        line(fmt::format("Skip threshold T: {}", c.threshold));
        // Rounds up, so a shorter last group still counts: 250 maps in groups of 100 give (250 +
        // 99) / 100 = 3. The 64-bit operand keeps the sum from wrapping near the 32-bit limit.
        // group_maps must not be zero.
        line(fmt::format("Groups: {}, of {} maps each",
                         (std::uint64_t{h.map_count} + c.group_maps - 1) / c.group_maps,
                         c.group_maps));
        line(fmt::format("Skip blocks: {} of all blocks of the group masks",
                         percent(dravel::overall_skip_share(c, plain))));
        break;
    }
    case SidecarMode::uint8_log:
    case SidecarMode::float16: {
        // Every value of the run, without a pass per map: a grid without
        // blocks may still claim billions of maps.
        const std::size_t count = std::size_t{h.map_count} * c.blocks_per_map();
        // Negative zero is the neutral start for a float sum: values that are all -0 keep their
        // sign, which a start of +0 would lose.
        float sum = -0.0f;
        for (std::size_t i = 0; i < count; ++i)
            sum += dravel::stored_value(c, i);
        // Without blocks or maps there is nothing to average, so the line is left out and no
        // division by zero occurs.
        if (count > 0)
            line(fmt::format("Mean of the stored values: {}", sum / static_cast<float>(count)));
        break;
    }
    }
    return out;
}

std::string frames_table(const dravel::SidecarContents& c, TableFormat format)
{
    const bool values = dravel::holds_values(c);
    const bool groups = c.payload_mode == SidecarMode::gop;
    const std::vector<std::uint8_t> plain =
        values ? std::vector<std::uint8_t>{} : dravel::plain_skip_masks(c);
    std::string out;
    // The columns named here must match, in number and order, what the loop below appends for the
    // same mode.
    if (format == TableFormat::csv)
        out = values ? "map,frame,time_s,mean_d,max_d\n"
                     : (groups ? "map,frame,time_s,skip_share,key_frame\n"
                               : "map,frame,time_s,skip_share\n");
    else
        out = "[";
    for (std::size_t m = 0; m < c.header.map_count; ++m) {
        const dravel::MapFigures f = dravel::map_figures(c, plain, m);
        const std::optional<double> time = dravel::map_time_seconds(c.header, m);
        // An unknown time becomes NaN, which the number helpers then turn into an empty field or
        // null.
        const double t = time ? *time : NAN;
        if (format == TableFormat::csv) {
            // The frame column is m + 1 because the first frame has no map, which is the same
            // pairing the overlay uses.
            out += fmt::format("{},{},{}", m, m + 1, csv_number(t));
            if (values)
                out += fmt::format(",{},{}\n", csv_float(f.mean_d), csv_float(f.max_d));
            else if (groups)
                out += fmt::format(",{},{}\n", f.skip_share, f.opens_group ? 1 : 0);
            else
                out += fmt::format(",{}\n", f.skip_share);
            continue;
        }
        // The separator goes before each object rather than after it, so the last one has no
        // trailing comma.
        out += m == 0 ? "\n" : ",\n";
        out +=
            fmt::format("  {{\"map\": {}, \"frame\": {}, \"time_s\": {}", m, m + 1, json_number(t));
        // The closing }}} is a placeholder's own brace followed by an escaped one, which ends the
        // JSON object.
        if (values)
            out += fmt::format(", \"mean_d\": {}, \"max_d\": {}}}", json_float(f.mean_d),
                               json_float(f.max_d));
        else if (groups)
            out += fmt::format(", \"skip_share\": {}, \"key_frame\": {}}}", f.skip_share,
                               f.opens_group ? "true" : "false");
        else
            out += fmt::format(", \"skip_share\": {}}}", f.skip_share);
    }
    if (format == TableFormat::json)
        out += c.header.map_count == 0 ? "]\n" : "\n]\n";
    return out;
}

}  // namespace vantor::dravel_cli
