/*
 * Writes and reads two groups of record fields, the run's geometry and the side data blocks, one
 * value after another. The record carries no field names here, so each reader must take the fields
 * in the order and width its writer used.
 */
#include "pipeline/segments/record_fields.hpp"

namespace vantor::pipeline {

namespace {

constexpr std::uint64_t kMaxSideData = 16;

}  // namespace

void write_geometry(RecordWriter& out, const RunGeometry& geometry)
{
    out.u32(geometry.width);
    out.u32(geometry.height);
    out.u16(geometry.block_size);
    out.u16(geometry.cols);
    out.u16(geometry.rows);
    out.u32(geometry.frame_rate_num);
    out.u32(geometry.frame_rate_den);
}

RunGeometry read_geometry(RecordReader& in)
{
    RunGeometry geometry;
    geometry.width = in.u32();
    geometry.height = in.u32();
    geometry.block_size = in.u16();
    geometry.cols = in.u16();
    geometry.rows = in.u16();
    geometry.frame_rate_num = in.u32();
    geometry.frame_rate_den = in.u32();
    return geometry;
}

void write_side_data(RecordWriter& out, const std::vector<video::StreamSideData>& side_data)
{
    // The count goes first because the reader has no other mark for where the blocks end.
    out.u64(side_data.size());
    for (const video::StreamSideData& data : side_data) {
        out.u32(static_cast<std::uint32_t>(data.type));
        out.blob(data.bytes);
    }
}

std::optional<std::vector<video::StreamSideData>> read_side_data(RecordReader& in)
{
    const std::uint64_t count = in.u64();
    // Checked before the loop, so that a damaged count cannot make it gather a huge number of
    // blocks; the caller gets an empty optional, while a count of 0 gives an empty list.
    if (count > kMaxSideData)
        return std::nullopt;
    std::vector<video::StreamSideData> side_data;
    for (std::uint64_t i = 0; i < count; ++i) {
        video::StreamSideData data;
        data.type = static_cast<AVPacketSideDataType>(in.u32());
        data.bytes = in.blob();
        side_data.push_back(std::move(data));
    }
    return side_data;
}

}  // namespace vantor::pipeline
