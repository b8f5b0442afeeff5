// The one read of the whole input a plan needs: the video packets' timestamps
// and key flags in file order, read by the demuxer alone (nothing is decoded),
// and what the opened input says of itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "pipeline/segments/plan/split_points.hpp"

namespace vantor::pipeline {

// The picture as the analysis sees it: enough for the engine's start-up line
// without opening the input again.
struct ScannedPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frame_rate_num = 0;
    std::uint32_t frame_rate_den = 0;
};

struct InputScan {
    std::vector<VideoPacketFacts> packets;  // the video stream's, in file order
    std::vector<std::int64_t> dts;          // each packet's decode time (kNoPts when unknown)
    int video_stream = -1;
    int time_base_num = 0;
    int time_base_den = 1;
    // The demuxer can jump into the file by time: needed to start a segment.
    bool seekable = false;
    std::string video_line;  // "Video: ..." with its newline
    ScannedPicture picture;
    std::uint64_t estimated_frames = 0;
    std::uint64_t blocks_per_map_8 = 0;  // for the space check, at 8 and
    std::uint64_t blocks_per_map_4 = 0;  // 4 pixel blocks
};

// Opens `path` as the analysis does (so it fails with the same messages) and
// reads every packet of it once.
Result<InputScan> scan_input(const std::string& path);

}  // namespace vantor::pipeline
