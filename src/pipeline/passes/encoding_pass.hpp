// Pass 2: decodes the input a second time and re-encodes every frame with the
// region-of-interest offsets derived from its Dravel map and the key-frame
// decisions of GOP control; the packets of carried streams (audio, subtitles,
// further video, data) are copied, or converted, in file order. Packets
// are decoded or copied as they are read, so the pass holds no list of them.
// The file is written beside the output's name and takes that name only once
// complete (see pending_output.hpp for the names written in place): the pass
// ends with it there and the "Encoded" line printed, or, failing, with the
// temporary removed and any earlier file of that name unchanged.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "common/map_sequence.hpp"
#include "dravel/encoder/dravel_encoder.hpp"
#include "pipeline/input/packet_reader.hpp"
#include "pipeline/passes/convert_settings.hpp"
#include "pipeline/passes/map_stats.hpp"
#include "pipeline/passes/progress_sink.hpp"
#include "qp/mapper/strength_settings.hpp"
#include "video/container/source_description.hpp"

namespace vantor::pipeline {

struct EncodingInputs {
    const ConvertSettings& settings;
    // Pass 1's engine: the picture size, frame rate and frame count of the
    // input and the maps' geometry.
    const dravel::DravelEncoder& engine;
    // HDR metadata of the first frame, from Pass 1.
    const std::vector<video::StreamSideData>& first_frame_hdr_side_data;
    const MapSequence& maps;                 // the maps, read once in order
    const MapStats& stats;
    const qp::StrengthSettings& strength;    // effective, after auto-tune
    std::span<const float> temporal_factors; // empty when temporal adaptation is off
};

// Where the pass reads the reopened input's packets from: the demuxer itself
// unless a caller needs to control how the reads interleave with decoding.
using PacketSourceOf = std::function<PacketSource(AVFormatContext&)>;

Status run_encoding_pass(const EncodingInputs& inputs, ProgressSink& progress,
                         const PacketSourceOf& packets_of = demuxer_packets);

}  // namespace vantor::pipeline
