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

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "common/error.hpp"
#include "common/map_sequence.hpp"
#include "pipeline/input/packet_reader.hpp"
#include "pipeline/passes/convert_settings.hpp"
#include "pipeline/passes/pass2_settings.hpp"
#include "pipeline/passes/progress_sink.hpp"
#include "qp/mapper/strength_settings.hpp"

namespace vantor::pipeline {

struct EncodingInputs {
    const ConvertSettings& settings;
    // What Pass 1 and the decisions after it found for the run: the picture
    // size, frame rate and map grid, the statistics, the effective strength
    // and the first frame's HDR metadata.
    const RunFacts& run;
    std::uint64_t frames_seen = 0;            // by Pass 1: the length of the pass
    const MapSequence& maps;                  // the maps, read once in order
    std::span<const float> temporal_factors;  // empty when temporal adaptation is off
};

// The Pass 2 banner of a run with these decisions ("=== Pass 2: ...").
std::string encoding_pass_banner(const qp::StrengthSettings& strength,
                                 std::span<const float> temporal_factors);

// Where the pass reads the reopened input's packets from: the demuxer itself
// unless a caller needs to control how the reads interleave with decoding.
using PacketSourceOf = std::function<PacketSource(AVFormatContext&)>;

Status run_encoding_pass(const EncodingInputs& inputs, ProgressSink& progress,
                         const PacketSourceOf& packets_of = demuxer_packets);

}  // namespace vantor::pipeline
