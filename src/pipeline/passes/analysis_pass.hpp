// Pass 1: decodes every frame of the input's video stream, converts it to
// grey and feeds it to a new analysis engine, then summarises the maps.
// Packets are decoded as they are read, with as many decoder threads as FFmpeg
// picks: frames reach the engine in the same order whatever the thread count.
//
// The engine hands every map to a MapSpill, a temporary file in
// `settings.temp_dir` (else TMPDIR, else /tmp), checked after every frame: a
// failed write ends the pass with "Cannot store analysis maps". On success the
// engine and the spill with every map of the run are handed to the caller
// together with the statistics over all maps and the HDR metadata of the
// first frame. The engine holds the rest of what Pass 2 needs: the picture
// size, the frame rate and the number of frames analysed (frames_seen).
// Everything else the pass opened or allocated is released before it
// returns, on success and on failure; after a failure the progress bar is
// left unfinished and no summary is printed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "dravel/analysis/dravel_analyser.hpp"
#include "pipeline/files/map_spill.hpp"
#include "pipeline/passes/convert_settings.hpp"
#include "pipeline/passes/map_stats.hpp"
#include "pipeline/passes/progress_sink.hpp"
#include "video/container/source_description.hpp"

namespace vantor::pipeline {

struct AnalysisResult {
    std::unique_ptr<MapSpill> maps;  // declared first: the engine points to it
    std::unique_ptr<dravel::DravelAnalyser> engine;
    MapStats stats;
    // Mastering display and content light level of the first frame, which
    // live in the bitstream rather than in the container; Pass 2 needs them
    // before it decodes.
    std::vector<video::StreamSideData> first_frame_hdr_side_data;
};

// The banner a run prints as Pass 1 starts, whole or in segments.
inline constexpr std::string_view kAnalysisPassBanner = "=== Pass 1: Dravel Generation ===";

// Prints the Pass 1 banner, initialises FFmpeg, analyses `settings.input`
// with `settings.block_size` and `settings.interlace_mode`, reports progress
// as pass 1 and prints the "Dravel:" summary line.
Result<AnalysisResult> run_analysis_pass(const ConvertSettings& settings, ProgressSink& progress);

// "Dravel: {frames} frames, mean_d=..., d_max=..., skip@1.0x=...%,
// skip@0.5x=...%", and " [interlaced: ...% reused]" with the scan on.
std::string analysis_summary_line(std::uint64_t frames, const MapStats& stats,
                                  dravel::InterlaceMode interlace_mode, float reused_share);

}  // namespace vantor::pipeline
