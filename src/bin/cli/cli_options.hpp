// The command line of vantor-convert: the parsed record `Cli` (one field per
// option, in help-screen order) and the parser that fills it. Defaults are
// given to the parser as text and go through the same conversion as typed
// values, so a default and the same text typed by the user behave alike.
// Numbers are read strictly: unsigned options take plain decimal digits within
// the field's range, float options the nearest 32-bit float to the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bin/cli/program_shell.hpp"

namespace vantor::cli {

// The member initialisers equal the parser's defaults, so Cli{.input = x}
// describes a command line that names only the input.
struct Cli {
    std::string input{};
    std::optional<std::string> output{};
    std::string codec = "h264";
    std::uint32_t crf = 0;
    float strength = 0.15f;
    float threshold_ratio = 1.0f;
    std::optional<std::string> dravel{};
    std::uint8_t dravel_mode = 0;
    std::string temp_dir{};  // empty: TMPDIR, else /tmp
    float keyint = 0.0f;     // seconds
    bool pass1_only = false;
    bool adaptive = false;
    float adaptive_range = 0.67f;
    bool temporal = false;
    bool auto_tune = false;
    bool balanced = false;
    std::uint16_t block_size = 8;
    bool interlaced = false;
    std::string interlace_type = "v2";
    float epsilon = 0.0f;
    std::uint32_t kmax = 300;
    std::uint32_t threads = 0;  // encoder threads; 0 = one per core
    bool no_subtitles = false;
    bool no_data = false;
    bool no_extra_video = false;
    bool verbose = false;
    std::uint32_t jobs = 1;      // segments encoded at a time
    std::uint32_t segments = 0;  // 0: as many as jobs
    std::string measure{};       // a metric's name (metrics::metric_named); empty: none
    std::string target{};        // METRIC=VALUE (target::parse_target); empty: none
    float min_crf = -1.0f;       // < 0: the encoder's lowest CRF
    float max_crf = -1.0f;       // < 0: the encoder's highest CRF
    // Not an option: whether --strength was given (the default differs with --balanced).
    bool strength_given = false;

    bool operator==(const Cli&) const = default;
};

// Parses the arguments that follow the program name.
std::variant<Cli, ExitRequest> parse_command_line(const std::vector<std::string>& args);

}  // namespace vantor::cli
