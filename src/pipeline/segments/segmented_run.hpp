// A whole conversion in segments inside one process (vantor-convert --jobs N
// or --segments K): the plan, Pass 1 of every segment, the reduce, Pass 2 of
// every segment and the join, in a work folder of its own that is removed
// when the run ends. The segments of each pass run on N threads, N at a time;
// the progress bar shows the whole pass. The first segment that fails stops
// the others and fails the run with its error; nothing of the run is left
// behind, and an earlier output file of the same name stays as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "pipeline/passes/convert_settings.hpp"
#include "pipeline/passes/progress_sink.hpp"

namespace vantor::pipeline {

// What `--jobs N` asks of a conversion's segments without `--segments`: each
// segment starts with a key frame and a fresh encoder, which costs the bits of
// up to about a second of the video, so four segments of 90 s cost under 1 %.
// Pass 1 alone has no such cost (the sidecar is the same bits), so it splits
// at any length.
inline constexpr std::uint32_t kJobsMinimumSegmentSeconds = 90;

// The length of a --target run's segments: each gets a CRF of its own, so
// shorter segments follow the video's changes more closely, but each costs a
// key frame, a fresh encoder and a search of a few encodes.
inline constexpr std::uint32_t kTargetSegmentSeconds = 20;

struct SegmentedRunRequest {
    const ConvertSettings& settings;
    std::uint32_t jobs = 1;
    std::uint32_t segments = 1;                 // wanted; fewer when the input has fewer key frames
    std::uint32_t minimum_segment_seconds = 0;  // 0: none; else fewer segments when it is too short
    std::uint32_t seconds_per_segment = 0;      // see PlanRequest
    std::string program_version;
};

Status run_segmented(const SegmentedRunRequest& request, ProgressSink& progress);

// Runs `work(i)` for i in [0, count) on `jobs` threads, `jobs` at a time, in
// order of i. Once one fails no further i is started; the error returned is
// the first one that happened.
Status run_in_parallel(std::uint32_t count, std::uint32_t jobs,
                       const std::function<Status(std::uint32_t)>& work);

}  // namespace vantor::pipeline
