// The plan of a segmented conversion: which input (bound by its identity),
// made with which command line by which version of the program, and where each
// segment starts. Made once by the plan step from one read of the input's
// packets (see split_points.hpp); every later step reads it, refuses a plan of
// another version or an input that has changed, and binds what it writes to
// the plan's checksum, so results of an earlier plan in the same folder never
// count as done.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "pipeline/passes/convert_settings.hpp"
#include "pipeline/run/stream_summary.hpp"
#include "pipeline/segments/plan/input_identity.hpp"
#include "pipeline/segments/plan/input_scan.hpp"
#include "pipeline/segments/plan/work_dir.hpp"

namespace vantor::pipeline {

struct PlannedSegment {
    std::int64_t start_pts = 0;      // its first packet's pts (and its first frame's)
    std::int64_t key_dts = 0;        // that packet's dts, kNoPts when unknown
    std::uint64_t first_packet = 0;  // index among the video packets, in file order
    std::uint64_t packets = 0;       // video packets it holds: the frames it should give
};

struct Plan {
    std::string program_version;
    // The command line after the work folder, as given, and the folder it was
    // given in: relative paths in it are read against that folder.
    std::vector<std::string> arguments;
    std::string directory;
    InputIdentity input;
    int video_stream = -1;
    int time_base_num = 0;
    int time_base_den = 1;
    std::string video_line;  // "Video: ..." with its newline
    std::uint64_t estimated_frames = 0;
    // The presentation time of the whole video, in its time base.
    std::int64_t first_pts = 0;
    std::int64_t end_pts = 0;
    std::uint32_t segments_wanted = 1;
    std::string shortfall;  // why fewer segments than wanted, if so
    std::vector<PlannedSegment> segments;
    // The plan file's CRC-32: what later files bind to. Not stored in the plan.
    std::uint32_t checksum = 0;

    std::uint32_t segment_count() const { return static_cast<std::uint32_t>(segments.size()); }
};

struct PlanRequest {
    std::string program_version;
    std::vector<std::string> arguments;
    std::string directory;
    // Read from `arguments`, every path absolute.
    const ConvertSettings& settings;
    std::uint32_t segments_wanted = 1;
    // No segment shorter than this many seconds (0: none); fewer segments
    // than wanted when the input is too short for them.
    std::uint32_t minimum_segment_seconds = 0;
    // > 0: as many segments as the input holds lengths of this many seconds
    // (rounded, at least segments_wanted), instead of segments_wanted.
    std::uint32_t seconds_per_segment = 0;
};

struct MadePlan {
    Plan plan;
    std::vector<NotCarried> not_carried;  // for the notice before Pass 2
    ScannedPicture picture;               // for the engine's start-up line
};

// Checks the run's paths and output container as a whole run does before
// Pass 1 (nothing is written when they fail), reads the input's packets once,
// chooses the segments, creates the folder and writes the plan into it.
Result<MadePlan> make_plan(const WorkDir& work, const PlanRequest& request);

// The plan in the folder; nothing when there is none; an error when it cannot
// be read, is damaged or of another format.
Result<std::optional<Plan>> read_plan(const WorkDir& work);

// The plan in the folder, for a step after the plan: refused when missing,
// made by another version of the program, or when its input has changed.
Result<Plan> load_plan(const WorkDir& work, const std::string& program_version);

// "Segments: 3 of about 1.3 s each", with the reason when fewer than wanted.
std::string segments_line(const Plan& plan);

}  // namespace vantor::pipeline
