// The checks made before Pass 1, so that an output that cannot be written
// fails at once and leaves nothing behind: the container must be known from
// the output name and must take the video codec and every stream that will be
// copied. The same look at the input lists the streams that are not carried
// over, for the notice printed before Pass 2.
//
// An input that cannot be opened or has no video stream passes unchecked:
// Pass 1 reports it in its own words.
#pragma once

#include <string>
#include <vector>

#include "common/error.hpp"
#include "pipeline/stream_summary.hpp"

namespace vantor::pipeline {

// The streams of `input_path` that the output will not carry, in index order,
// or the error:
// - "Cannot create output: {output}" when no container is known for the name;
// - "The {container} container cannot hold {streams}" when the re-encoded
//   video or a copied stream cannot go in, with the output extensions that
//   would take them.
Result<std::vector<StreamSummary>> check_output_streams(const std::string& input_path,
                                                        const std::string& output_path,
                                                        const std::string& encoder_name);

}  // namespace vantor::pipeline
