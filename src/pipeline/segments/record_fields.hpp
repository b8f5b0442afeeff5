// Groups of fields that more than one record of the work folder holds, each
// written and read in one order wherever it appears: the run's geometry as
// Pass 1 found it and the HDR metadata of the first frame.
#pragma once

#include <optional>
#include <vector>

#include "pipeline/passes/run_geometry.hpp"
#include "pipeline/segments/plan/record_file.hpp"
#include "video/container/source_description.hpp"

namespace vantor::pipeline {

// u32 width, u32 height, u16 block size, u16 cols, u16 rows, u32 frame rate
// numerator, u32 denominator.
void write_geometry(RecordWriter& out, const RunGeometry& geometry);
RunGeometry read_geometry(RecordReader& in);

// A u64 count, then per block its u32 type and its bytes as a blob. A frame
// holds a few blocks at most: more than 16 is damage, and gives nothing.
void write_side_data(RecordWriter& out, const std::vector<video::StreamSideData>& side_data);
std::optional<std::vector<video::StreamSideData>> read_side_data(RecordReader& in);

}  // namespace vantor::pipeline
