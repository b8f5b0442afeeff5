// What the work folder's records after the plan share: the groups of fields
// more than one of them holds, each listed once (the run's geometry as Pass 1
// found it and the HDR metadata of the first frame), and the read of a record
// bound to the plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/files/record_layout.hpp"
#include "pipeline/passes/run_geometry.hpp"
#include "pipeline/segments/plan/plan.hpp"
#include "video/container/source_description.hpp"

namespace vantor::pipeline {

// u32 width, u32 height, u16 block size, u16 cols, u16 rows, u32 frame rate
// numerator, u32 denominator.
void geometry_fields(auto& f, FieldsOf<RunGeometry> auto& geometry)
{
    f.u32(geometry.width);
    f.u32(geometry.height);
    f.u16(geometry.block_size);
    f.u16(geometry.cols);
    f.u16(geometry.rows);
    f.u32(geometry.frame_rate_num);
    f.u32(geometry.frame_rate_den);
}

// A frame holds a few blocks of side data at most: more is damage.
inline constexpr std::uint64_t kMaxSideData = 16;

// A u64 count (at most kMaxSideData), then per block its u32 type and its
// bytes as a blob.
void side_data_fields(auto& f, FieldsOf<std::vector<video::StreamSideData>> auto& side_data)
{
    f.list(
        side_data,
        [](auto& g, auto& data) {
            g.u32(data.type);
            g.blob(data.bytes);
        },
        kMaxSideData);
}

// The record at `path` if it was written under `plan` (and, for a record of
// one segment, for `segment`); see read_record_file.
template <typename Record, typename Fields, typename Sound = AnyRecord>
Result<std::optional<Record>>
read_plan_record(const RecordLayout<Record, Fields>& layout, const std::string& path,
                 const Plan& plan, std::optional<std::uint32_t> segment, Sound sound = {})
{
    const auto belongs = [&](const Record& record) {
        if constexpr (requires { record.segment; }) {
            if (segment && record.segment != *segment)
                return false;
        }
        return record.plan_checksum == plan.checksum;
    };
    return read_record_file(layout, path, belongs, sound);
}

}  // namespace vantor::pipeline
