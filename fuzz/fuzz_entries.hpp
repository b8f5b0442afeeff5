// Entry functions of the fuzz targets. Each takes an arbitrary byte string,
// turns it into the inputs of one module that works on plain data (the
// analysis engine, the sidecar builder with the statistics and auto-tune, the
// sidecar reader, the quantiser offset mapper, the command line with the settings and encoder
// options), runs the module and checks what it produced against a separate
// model written from the module's documented rules.
//
// Both the libFuzzer programs in this folder and the seed-corpus replay of
// tests/robustness call these functions, so an input the fuzzer saved replays
// through exactly the same code in the ordinary (g++) test build.
//
// Every entry returns an empty string when all checks held, otherwise a
// description of the first one that failed. Memory errors and undefined
// behaviour are left to the sanitizers of whichever build runs them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vantor::fuzz {

using Bytes = std::span<const std::uint8_t>;

// DravelAnalyser::process_frame over a few frames of random geometry, stride,
// readable length, block size and interlace mode, compared map by map with a
// model of the engine (and of the v3 smoothing).
std::string run_process_frame(Bytes data);

// Sequence statistics, auto-tune and build_sidecar in every mode over random
// maps (NaN, infinities, negative and subnormal values included); the file is
// read back (header fields, raw inflate of the payload) and every entry is
// checked against its definition.
std::string run_sidecar(Bytes data);

// parse_sidecar over arbitrary bytes, or over a file the writer built from
// random maps and that was then cut, overwritten or given other header
// fields; an accepted file must hold exactly what its header describes and
// an undamaged one must read back as written.
std::string run_sidecar_reader(Bytes data);

// Temporal factors, the per-frame plan, pooling and the region-of-interest
// list over random maps and strengths, compared with a model of the mapping.
std::string run_roi_list(Bytes data);

// Either a random Cli record or a random argument list through the parser,
// then derive_settings and the encoder's key-frame and option helpers.
std::string run_settings(Bytes data);

struct Target {
    const char* name;  // also the folder name of the target's seed corpus
    std::string (*run)(Bytes data);
};

// Every target, in a fixed order.
std::span<const Target> targets();

}  // namespace vantor::fuzz
