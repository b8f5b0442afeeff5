/*
 * Makes, stores, reads back and checks the plan of a segmented conversion. make_plan goes from the
 * preflight through the input's identity and packet scan to the segment starts, then writes the
 * record; later steps enter through load_plan, which builds on read_plan. One field list serves
 * both encoding and decoding. The checksum is taken over the file's bytes on the writing and the
 * reading path alike, so a plan just made and the same plan read back carry the same value.
 */
#include "pipeline/segments/plan/plan.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "pipeline/files/file_crc.hpp"
#include "pipeline/files/record_layout.hpp"
#include "pipeline/run/output_preflight.hpp"
#include "pipeline/segments/plan/input_scan.hpp"

namespace vantor::pipeline {

namespace {

// A cap on segments counted by length: a day-long input in 20 s segments.
constexpr std::uint32_t kMaxSegmentsByLength = 5000;

// The order of these calls is the order of the fields in the file, for writing and reading alike,
// so moving, adding or dropping one changes the format. The checksum is left out because it is
// computed from the encoded bytes themselves.
constexpr auto kPlanRecord =
    record_layout<Plan>("PLAN", 1, "plan of a segmented conversion", [](auto& f, auto& plan) {
        f.text(plan.program_version);
        f.texts(plan.arguments);
        f.text(plan.directory);
        f.text(plan.input.path);
        f.u64(plan.input.size);
        f.i64(plan.input.modified_ns);
        f.u32(plan.input.head_crc);
        f.u32(plan.input.tail_crc);
        f.u32(plan.video_stream);
        f.u32(plan.time_base_num);
        f.u32(plan.time_base_den);
        f.text(plan.video_line);
        f.u64(plan.estimated_frames);
        f.i64(plan.first_pts);
        f.i64(plan.end_pts);
        f.u32(plan.segments_wanted);
        f.text(plan.shortfall);
        f.list(plan.segments, [](auto& g, auto& segment) {
            g.i64(segment.start_pts);
            g.i64(segment.key_dts);
            g.u64(segment.first_packet);
            g.u64(segment.packets);
        });
    });

// Each segment ends where the next one starts and the last runs to the end of the packets, so no
// packet from the first start on is lost or held twice. Starts 0, 120 and 250 in 400 packets give
// 120, 130 and 150 packets.
std::vector<PlannedSegment> planned_segments(const InputScan& scan, const SplitChoice& choice)
{
    std::vector<PlannedSegment> segments;
    const std::size_t packets = scan.packets.size();
    // An input without packets has no starts, yet the loop runs once: the plan then holds one
    // empty segment, because read_plan refuses a plan with none.
    for (std::size_t i = 0; i < std::max<std::size_t>(choice.starts.size(), 1); ++i) {
        PlannedSegment s;
        s.first_packet = choice.starts.empty() ? 0 : choice.starts[i];
        const std::size_t end = i + 1 < choice.starts.size() ? choice.starts[i + 1] : packets;
        s.packets = end - s.first_packet;
        if (s.first_packet < packets) {
            s.start_pts = scan.packets[s.first_packet].pts;
            s.key_dts = scan.dts[s.first_packet];
        } else {
            s.start_pts = kNoPts;
            s.key_dts = kNoPts;
        }
        segments.push_back(s);
    }
    return segments;
}

}  // namespace

Result<MadePlan> make_plan(const WorkDir& work, const PlanRequest& request)
{
    const ConvertSettings& settings = request.settings;
    auto checked = preflight(settings);
    if (!checked)
        return std::move(checked).error();
    MadePlan made;
    made.not_carried = std::move(checked->not_carried);

    // The identity is taken before the scan, so that a change of the input while its packets are
    // read can still show up when load_plan compares identities.
    auto identity = identify_input(settings.input);
    if (!identity)
        return std::move(identity).error();
    auto scanned = scan_input(settings.input);
    if (!scanned)
        return std::move(scanned).error();
    const InputScan& scan = scanned.value();
    made.picture = scan.picture;

    std::uint32_t wanted = request.segments_wanted;
    if (request.seconds_per_segment > 0 && scan.time_base_den > 0) {
        const auto [first, end] = presentation_span(scan.packets);
        const double seconds = static_cast<double>(end - first) * scan.time_base_num /
                               scan.time_base_den / request.seconds_per_segment;
        // The span divided by the length gives the count: 605 s in lengths of 20 s is 30.25, so 30
        // segments, or more if segments_wanted is higher. The clamp comes before the cast, which
        // keeps the value in range for 32 bits, and it limits only the count derived from the
        // length, not segments_wanted.
        wanted = std::max(wanted, static_cast<std::uint32_t>(std::clamp(
                                      std::round(seconds), 1.0, double{kMaxSegmentsByLength})));
    }
    SplitChoice choice;
    // A segment after the first is reached by a seek, so without one the whole input becomes a
    // single segment, with the reason. When only one was wanted, or there are no packets,
    // choose_split_points handles it and reports no shortfall.
    if (!scan.seekable && wanted > 1 && !scan.packets.empty()) {
        choice.starts.push_back(0);
        choice.shortfall = "the input cannot be read from the middle";
    } else {
        choice = choose_split_points(scan.packets, wanted,
                                     SegmentMinimum{.seconds = request.minimum_segment_seconds,
                                                    .time_base_num = scan.time_base_num,
                                                    .time_base_den = scan.time_base_den});
    }

    Plan& plan = made.plan;
    plan.program_version = request.program_version;
    plan.arguments = request.arguments;
    plan.directory = request.directory;
    plan.input = std::move(identity).value();
    plan.video_stream = scan.video_stream;
    plan.time_base_num = scan.time_base_num;
    plan.time_base_den = scan.time_base_den;
    plan.video_line = scan.video_line;
    plan.estimated_frames = scan.estimated_frames;
    const PresentationSpan span = presentation_span(scan.packets);
    plan.first_pts = span.first;
    plan.end_pts = span.end;
    plan.segments_wanted = wanted;
    plan.shortfall = choice.shortfall;
    plan.segments = planned_segments(scan, choice);

    // The folder is made only after the checks and the scan have passed, so a refused input leaves
    // no new folder behind. A folder that is already there is no error to create_directories.
    std::error_code error;
    std::filesystem::create_directories(work.root(), error);
    if (error)
        return Error::from_errno("Cannot create the work folder: " + work.root(), error.value());
    const std::vector<std::uint8_t> file = encode_record(kPlanRecord, plan);
    VANTOR_TRY(write_file_atomically(work.plan(), file));
    // Taken from the very bytes that were written, since read_plan computes it from the bytes it
    // finds; records bound to the plan compare against this value.
    plan.checksum = crc32_of(file);
    return made;
}

Result<std::optional<Plan>> read_plan(const WorkDir& work)
{
    const std::string path = work.plan();
    auto file = read_file_if_there(path);
    if (!file)
        return std::move(file).error();
    // A missing plan is a normal answer here, an empty optional; load_plan is what turns it into
    // an error.
    if (!file->has_value())
        return std::optional<Plan>();
    // The last argument is the check on the decoded content: a plan without segments is refused,
    // which lets later steps count on at least one.
    auto plan =
        decode_record(kPlanRecord, **file, path, [](const Plan& p) { return !p.segments.empty(); });
    if (!plan)
        return std::move(plan).error();
    plan->checksum = crc32_of(**file);
    return std::optional<Plan>(std::move(plan).value());
}

Result<Plan> load_plan(const WorkDir& work, const std::string& program_version)
{
    auto read = read_plan(work);
    if (!read)
        return std::move(read).error();
    if (!read->has_value())
        return Error(fmt::format("{} holds no plan: make one with \"vantor-segment plan\" first",
                                 work.root()));
    Plan plan = std::move(*read.value());
    // The version is compared before the input is looked at, so a plan of another version is
    // reported as such even when its input has changed or is gone.
    if (plan.program_version != program_version)
        return Error(
            fmt::format("The plan in {} was made by vantor-segment {}, this is {}", work.root(),
                        plan.program_version, program_version),
            {"Finish the conversion with that version, or start it again in a new folder"});
    auto identity = identify_input(plan.input.path);
    if (!identity)
        return std::move(identity).error().wrapped("Cannot check the input of the plan in " +
                                                   work.root());
    if (!(identity.value() == plan.input))
        return Error(fmt::format("The input has changed since the plan in {} was made: {}",
                                 work.root(), plan.input.path),
                     {"Start the conversion again in a new folder"});
    return plan;
}

std::string segments_line(const Plan& plan)
{
    const std::uint32_t count = plan.segment_count();
    std::string line;
    if (count <= 1) {
        line = "Segments: 1, the whole input";
    } else {
        // Each end is converted before the subtraction, because the difference of two far-apart
        // 64-bit times could overflow as an integer.
        const double ticks =
            static_cast<double>(plan.end_pts) - static_cast<double>(plan.first_pts);
        const double seconds =
            plan.time_base_den == 0 ? 0.0 : ticks * plan.time_base_num / plan.time_base_den;
        // The figure is the mean, not the length of any one segment: 360000 ticks at 1/90000 are 4
        // s, which for 3 segments reads as 1.3 s.
        line = fmt::format("Segments: {} of about {:.1f} s each", count, seconds / count);
    }
    if (!plan.shortfall.empty())
        line += fmt::format(" ({})", plan.shortfall);
    return line;
}

}  // namespace vantor::pipeline
