// The checks made before Pass 1, so that an output that cannot be written
// fails at once and leaves nothing behind: the container must be known from
// the output name and must take the video codec and every stream that will be
// copied or converted (the plan of video/container/stream_plan.hpp, the one
// Pass 2 follows). The same look at the input lists what is not carried over
// and why (streams, chapters, container tags), for the notice printed before
// Pass 2.
//
// An input that cannot be opened or has no video stream passes unchecked:
// Pass 1 reports it in its own words.
#pragma once

#include <string>
#include <vector>

#include "common/error.hpp"
#include "pipeline/files/path_guard.hpp"
#include "pipeline/passes/convert_settings.hpp"
#include "pipeline/run/stream_summary.hpp"
#include "video/container/stream_carriage.hpp"

namespace vantor::pipeline {

// What of `input_path` the output will not carry (streams in index order,
// then chapters, then container tags), or the error:
// - "Cannot create output: {output}" when no container is known for the name;
// - "The {container} container cannot hold {streams}" when the re-encoded
//   video or a stream that must be copied cannot go in, with the output
//   extensions that would take everything and the options that leave the
//   refused streams out.
Result<std::vector<NotCarried>> check_output_streams(const std::string& input_path,
                                                     const std::string& output_path,
                                                     const std::string& encoder_name,
                                                     const video::CarriageChoices& choices = {});

struct Preflight {
    InputFile input;
    std::vector<NotCarried> not_carried;  // empty with --pass1-only
};

// Everything a run checks before it writes anything, whole or in segments:
// the input is there, neither the output nor the sidecar is the input (a run
// never overwrites it), and for a conversion check_output_streams.
Result<Preflight> preflight(const ConvertSettings& settings);

}  // namespace vantor::pipeline
