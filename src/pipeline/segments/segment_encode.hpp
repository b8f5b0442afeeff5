// Pass 2 of one segment: its frames decoded from its key frame on and encoded
// on their own, the first one forced to be a key frame, every frame guided by
// its map and by GOP control started from the state the reduce derived for
// the segment's first frame, so scene changes give the key frames a whole run
// gives them. The encoded video goes to the work folder as two files: the
// packets' bytes back to back (segment-NNNN.video) and, written last, the
// piece record listing each packet's timing and size with the CRC-32 of the
// bytes (segment-NNNN.piece), which the join checks before it copies them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "metrics/metric.hpp"
#include "metrics/quality_summary.hpp"
#include "pipeline/passes/convert_settings.hpp"
#include "pipeline/passes/progress_sink.hpp"
#include "pipeline/segments/plan/plan.hpp"
#include "pipeline/segments/plan/work_dir.hpp"
#include "pipeline/segments/run_record.hpp"
#include "pipeline/segments/segment_analysis.hpp"

namespace vantor::pipeline {

struct PiecePacket {
    std::int64_t pts = 0;  // in the encoder's time base
    std::int64_t dts = 0;
    std::int64_t duration = 0;
    bool key = false;
    std::uint64_t size = 0;
    // Parameter sets the encoder handed along with the packet instead of in
    // its header (libaom-av1 does so on its first key frame); the muxer
    // needs them, Matroska before any AV1 packet.
    std::vector<std::uint8_t> new_extradata{};
};

struct Piece {
    std::uint32_t plan_checksum = 0;
    std::uint32_t segment = 0;
    std::uint64_t frames = 0;
    int time_base_num = 0;
    int time_base_den = 1;
    std::vector<PiecePacket> packets;
    std::uint64_t bytes = 0;
    std::uint32_t crc = 0;
};

// One encode of a segment: at which CRF, into which two files, and whether it
// is measured against the frames it was given while it is made (a --target
// search's trial).
struct SegmentEncodeRequest {
    double crf = 23.0;
    std::string video_path;
    std::string piece_path;
    std::optional<metrics::Metric> measure{};
    std::uint32_t meter_threads = 0;  // as for metrics::make_frame_meter
};

struct EncodedSegment {
    Piece piece;
    std::optional<metrics::QualitySummary> quality{};  // with a metric asked for
    std::vector<double> scores{};                      // its frames', in display order
};

// Whether the output container wants the parameter sets in its header.
bool output_wants_global_header(const std::string& output);

// Encodes segment `segment` and writes its piece (a segment encoded earlier
// is simply encoded again). Progress is one frame per encoded frame.
Result<Piece> encode_segment(const WorkDir& work, const Plan& plan, const ConvertSettings& settings,
                             const RunRecord& run, std::uint32_t segment, ProgressSink& progress,
                             const StopFlag* stop = nullptr);

// Encodes segment `segment` as `request` says.
Result<EncodedSegment> encode_segment_as(const WorkDir& work, const Plan& plan,
                                         const ConvertSettings& settings, const RunRecord& run,
                                         std::uint32_t segment, const SegmentEncodeRequest& request,
                                         ProgressSink& progress, const StopFlag* stop = nullptr);

// The piece of segment `segment` if it was encoded under this plan; nothing
// when it was not; an error when it cannot be read or is damaged.
Result<std::optional<Piece>> read_piece(const WorkDir& work, const Plan& plan,
                                        std::uint32_t segment);

}  // namespace vantor::pipeline
