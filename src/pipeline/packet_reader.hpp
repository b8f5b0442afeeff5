// Reading a whole input file into memory as a list of packets, in file order,
// before anything is decoded. Each kept packet keeps its data (and its stream
// index) until the list is released; packets that are not kept are released
// at once.
//
// Read errors other than the end of the file are skipped, because demuxers
// report damaged stretches and then resynchronise. An input that fails on
// every read would never reach its end, so reading gives up after
// `max_consecutive_read_errors` failures in a row with the last FFmpeg error.
#pragma once

#include <functional>
#include <vector>

#include "av/handles.hpp"
#include "common/error.hpp"

namespace vantor::pipeline {

// Far more than a demuxer needs to resynchronise after damage, yet small
// enough that a hopeless input fails within a fraction of a second.
inline constexpr int max_consecutive_read_errors = 1000;

// Reads every packet of `input` until AVERROR_EOF; `keep(stream_index)`
// decides which packets go into the list.
Result<std::vector<av::PacketPtr>> collect_packets(AVFormatContext& input,
                                                   const std::function<bool(int)>& keep);

// The same loop over any packet source: `read` fills the packet and returns
// av_read_frame's codes (0, AVERROR_EOF or another negative error).
Result<std::vector<av::PacketPtr>> collect_packets_from(
    const std::function<int(AVPacket&)>& read, const std::function<bool(int)>& keep);

}  // namespace vantor::pipeline
