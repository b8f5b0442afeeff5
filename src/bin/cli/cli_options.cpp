/*
 * Turns an argument list into a filled Cli or an exit request. parse_command_line creates the
 * record and the parser, and declare_options binds the parser to the record's fields, which
 * parsing then writes. Numeric text passes two stages built on the same parse functions: a
 * validator that words the refusal, then StrictNumber, which converts. Rules between options are
 * held by excludes and needs links and by a callback that runs once the options are read.
 * derive_settings later relies on these checks.
 */
#include "bin/cli/cli_options.hpp"

#include <charconv>
#include <istream>
#include <iterator>
#include <limits>
#include <string_view>
#include <system_error>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "bin/cli/program_version.hpp"
#include "bin/cli/unicode_lower.hpp"
#include "common/float_text.hpp"
#include "metrics/metric.hpp"
#include "metrics/vmaf_meter.hpp"
#include "pipeline/segments/segmented_run.hpp"
#include "target/quality_target.hpp"
#include "video/encoder/codec_table.hpp"

namespace vantor::cli {
namespace {

constexpr const char* program_name = "vantor-convert";
constexpr const char* about_text =
    "Dravel-guided video re-encoder — commutator norm driven bit allocation";

// Plain decimal digits only: no sign, no base prefix (a leading zero is not
// octal), no blanks, and the value must fit T. A minus sign is refused rather
// than wrapped around.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text)
{
    T value{};
    const char* const end = text.data() + text.size();
    // from_chars into an unsigned type recognises no sign, skips no blanks and reports overflow
    // instead of wrapping, so the strict rules follow from the call itself.
    const auto [stop, status] = std::from_chars(text.data(), end, value, 10);
    // The stop check refuses trailing text: "8px" parses as 8 with a success status but stops at
    // the p. For an 8-bit T, "300" fails by status instead, because it does not fit.
    if (text.empty() || status != std::errc{} || stop != end)
        return std::nullopt;
    return value;
}

// The nearest 32-bit float to the whole text, read without the locale.
// Accepts decimal and exponent notation, "inf" and "nan". Text beyond the
// float range (which would round to infinity or zero) is refused.
std::errc parse_float(std::string_view text, float& value)
{
    const char* const end = text.data() + text.size();
    const auto [stop, status] =
        std::from_chars(text.data(), end, value, std::chars_format::general);
    // A failed conversion leaves value untouched. The status is passed on so that float_value can
    // tell text out of range from text that is no number.
    if (status != std::errc{})
        return status;
    // Here value has already been written, so "1.5x" stores 1.5 and still returns
    // invalid_argument; callers must go by the result, not by value.
    return stop == end ? std::errc{} : std::errc::invalid_argument;
}

// Wraps parse_unsigned as a CLI11 check: an empty string accepts the text, anything else is the
// error shown. The empty second argument is the validator's description, so the check adds no text
// to the help screen.
template <typename T>
CLI::Validator unsigned_value()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (parse_unsigned<T>(text))
                return {};
            return fmt::format("'{}' is not a whole number from 0 to {}", text,
                               std::numeric_limits<T>::max());
        },
        "");
}

// A whole number at least `lowest`, for counts where 0 means nothing.
CLI::Validator at_least(std::uint32_t lowest)
{
    return CLI::Validator(
        [lowest](std::string& text) -> std::string {
            const auto value = parse_unsigned<std::uint32_t>(text);
            // Text that does not parse is let through, since the unsigned_value check attached by
            // add_unsigned refuses it with the fitting message. Used without that check, this one
            // would accept "abc".
            if (!value || *value >= lowest)
                return {};
            return fmt::format("'{}' is less than {}", text, lowest);
        },
        "");
}

// A metric this build can measure; VMAF in a build without libvmaf is refused
// with what to use instead and how to get it.
CLI::Validator measurable_metric()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const std::optional<metrics::Metric> metric = metrics::metric_named(text);
            if (!metric)
                return fmt::format("'{}' is not a metric: psnr, ssim, vmaf or vmaf-neg", text);
            if (!metrics::metric_available(*metric))
                return metrics::vmaf_unavailable_text();
            return {};
        },
        "");
}

// METRIC=VALUE with a metric this build can measure.
CLI::Validator reachable_target()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const auto parsed = target::parse_target(text);
            // parse_target yields a problem text or a TargetText. Returning the problem first
            // makes the std::get below valid, and derive_settings later unpacks the same text
            // without a check because bad targets ended here.
            if (const auto* problem = std::get_if<std::string>(&parsed))
                return *problem;
            if (!metrics::metric_available(std::get<target::TargetText>(parsed).metric))
                return metrics::vmaf_unavailable_text();
            return {};
        },
        "");
}

CLI::Validator float_value()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            float value = 0.0f;
            // The two kinds of failure get their own wording: "1e50" is a proper number but above
            // the largest 32-bit float, about 3.4e38, while "abc" is no number at all.
            const std::errc status = parse_float(text, value);
            if (status == std::errc{})
                return {};
            if (status == std::errc::result_out_of_range)
                return fmt::format("'{}' is out of the range of a 32-bit float", text);
            return fmt::format("'{}' is not a number", text);
        },
        "");
}

// The conversion type handed to CLI11 for numeric options, so that values are
// read by the rules above instead of strtoull's base detection and strtold's
// long-double rounding. The validators have already refused bad text; a
// failure here still surfaces as the parser's conversion error.
template <typename T>
class StrictNumber {
public:
    StrictNumber() = default;
    // The implicit conversion lets CLI11 parse into a StrictNumber and assign the result to a
    // plain T field, so Cli needs no special number types.
    operator T() const { return value_; }  // NOLINT: CLI11 assigns through it

    friend std::istream& operator>>(std::istream& in, StrictNumber& target)
    {
        // Takes the rest of the stream, blanks included. Reading with >> into a string would skip
        // leading blanks and stop at the next one, and "8 " would then pass as 8.
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        // The branch is picked at compile time, so an instantiation calls only the parser that
        // suits T. Failure sets failbit, which tells CLI11 that the conversion did not work.
        if constexpr (std::is_floating_point_v<T>) {
            if (parse_float(text, target.value_) != std::errc{})
                in.setstate(std::ios::failbit);
        } else if (const auto value = parse_unsigned<T>(text)) {
            target.value_ = *value;
        } else {
            in.setstate(std::ios::failbit);
        }
        return in;
    }

private:
    T value_{};
};

// Binds an unsigned field with the range check of its own type. The check is attached before
// default_val because CLI11 validates and converts the default at that point, so the field holds
// it before any argument is read.
template <typename T>
CLI::Option* add_unsigned(CLI::App& app, const std::string& name, T& field,
                          const std::string& value_name, const std::string& default_text,
                          const std::string& help)
{
    return app.add_option<T, StrictNumber<T>>(name, field, help)
        ->type_name(value_name)
        ->check(unsigned_value<T>())
        ->default_val(default_text);
}

// The float counterpart of add_unsigned, with the same order of steps; the returned option lets
// callers chain further rules.
CLI::Option* add_float(CLI::App& app, const std::string& name, float& field,
                       const std::string& value_name, const std::string& default_text,
                       const std::string& help)
{
    return app.add_option<float, StrictNumber<float>>(name, field, help)
        ->type_name(value_name)
        ->check(float_value())
        ->default_val(default_text);
}

// The parser keeps references to the fields of cli, so the record has to stay at the same address
// until parsing is over.
void declare_options(CLI::App& app, Cli& cli)
{
    std::vector<std::string_view> encoders;
    for (const video::CodecFacts& codec : video::codec_table)
        encoders.push_back(codec.encoder_name);
    apply_parser_conventions(app, program_name, program_version, encoders, /*list_metrics=*/true);

    app.add_option("INPUT", cli.input, "Input video file (MP4/MKV/WebM)")
        ->required()
        ->type_name("");
    // Without this option the field stays empty and derive_settings builds the name from the
    // input: "clips/a.mov" gives "a_vantor.mp4", with the input's directory dropped.
    app.add_option("-o,--output", cli.output, "Output video file")->type_name("OUTPUT");
    // Taken as free text: the name is lower-cased and looked up by codec_named in the range
    // callback below and again in derive_settings, so both places must resolve it in the same way.
    app.add_option("--codec", cli.codec, "Video codec: h264 or av1")
        ->type_name("CODEC")
        ->default_val("h264");
    // The pointer is kept so that --target can exclude it. The default 0 is a marker that
    // derive_settings replaces with the codec's default CRF.
    CLI::Option* crf = add_unsigned(
        app, "--crf", cli.crf, "CRF", "0",
        "Quality (CRF): lower = better quality, bigger file. Default: 23 for h264, 35 for av1. "
        "Set 0 for codec default");
    add_float(app, "--strength", cli.strength, "STRENGTH", "0.15",
              "Dravel QP control strength (0.0 = off, 1.0 = maximum)");
    add_float(app, "--threshold-ratio", cli.threshold_ratio, "THRESHOLD_RATIO", "1.0",
              "Skip threshold ratio for .dravel bitmask");
    app.add_option("--dravel", cli.dravel, "Write .dravel sidecar file")->type_name("DRAVEL");
    add_unsigned(app, "--dravel-mode", cli.dravel_mode, "DRAVEL_MODE", "0",
                 "Dravel compression mode: 0=bitmask(default), 1=uint8-log, 2=float16, 3=GOP");
    app.add_option("--temp-dir", cli.temp_dir,
                   "Directory for the temporary Dravel maps (4 bytes per block per frame, removed "
                   "at exit). "
                   "Default: $TMPDIR, else /tmp")
        ->type_name("TEMP_DIR");
    add_float(app, "--keyint", cli.keyint, "KEYINT", "0",
              "Keyframe interval in seconds (HLS: 2). 0 = codec default");
    CLI::Option* const pass1_only =
        app.add_flag("--pass1-only", cli.pass1_only, "Only generate Dravel, skip re-encoding");
    app.add_flag(
        "--adaptive", cli.adaptive,
        "Adaptive Dravel strength: per-block strength derived from d-value. High-d blocks "
        "(perceptually sensitive) get lower strength, low-d blocks (flat/background) get higher "
        "strength. Uses --strength as center value");
    add_float(
        app, "--adaptive-range", cli.adaptive_range, "ADAPTIVE_RANGE", "0.67",
        "Adaptive range: how wide the per-block strength spread is (0.0-1.0). 0.0 = same as fixed, "
        "0.5 = mild, 1.0 = max spread. E.g., strength=0.3, range=0.5 → per-block 0.15..0.45");
    app.add_flag(
        "--temporal", cli.temporal,
        "Temporal adaptation: per-frame strength scaling based on motion intensity. High-motion "
        "frames get lower strength (protect quality)");
    app.add_flag(
        "--auto-tune", cli.auto_tune,
        "Auto-tune: automatically derive optimal strength and adaptive range from Pass 1 Dravel "
        "statistics. Implies --adaptive and --temporal");
    app.add_flag(
        "--balanced", cli.balanced,
        "Balanced offsets: square-root scale of d, weaker where most of the frame changes and "
        "none when the whole run changes everywhere, offsets centred per frame, so the map moves "
        "bits between regions instead of removing them; x264's aq-strength 0.6. Default "
        "strength 0.1");
    add_unsigned(
        app, "--block-size", cli.block_size, "BLOCK_SIZE", "8",
        "Dravel block size: 4 or 8. Smaller blocks = finer ROI granularity. 4x4 recommended for "
        "1080p and below");
    app.add_flag(
        "--interlaced", cli.interlaced,
        "Enable interlaced Dravel scan: computes only half the blocks per frame (checkerboard "
        "alternating). ~50% faster Pass 1");
    // Not checked here: derive_settings ignores case, also takes "3" or "temporal" and "4" or
    // "decay", and treats any other word as v2.
    app.add_option("--interlace-type", cli.interlace_type,
                   "Interlaced type: v2=spatial interpolation (default), v3=temporal smoothing, "
                   "v4=progressive decay. Only used with --interlaced")
        ->type_name("INTERLACE_TYPE")
        ->default_val("v2");
    add_float(
        app, "--epsilon", cli.epsilon, "EPSILON", "0.0",
        "Algorithm 1 commutator-norm-driven GOP control. Scene-change threshold as multiplier of "
        "running mean_d: force I when frame_d_mean >= epsilon*mean_d, else force P. 0.0 = disabled "
        "(use --keyint instead). Typical: 2.0-3.0");
    add_unsigned(
        app, "--kmax", cli.kmax, "KMAX", "300",
        "Hard GOP cap in frames (Algorithm 1 kmax). Safety net when --epsilon>0: forces I at "
        "least every kmax frames regardless of d. Default 300");
    add_unsigned(
        app, "--threads", cli.threads, "THREADS", "0",
        "Encoder threads for h264 and av1. 0 = automatic (one per core). Set a fixed number "
        "for byte-identical output on every machine");
    app.add_flag(
        "--no-subtitles", cli.no_subtitles,
        "Leave the input's subtitle streams out. By default they are copied, or converted to a "
        "text format the output container takes (SubRip/ASS/WebVTT become mov_text in MP4/MOV)");
    app.add_flag(
        "--no-data", cli.no_data,
        "Leave the input's data streams (timecode, telemetry such as GoPro GPS) out. By default "
        "they are copied where the output container takes them");
    app.add_flag(
        "--no-extra-video", cli.no_extra_video,
        "Leave the input's further video streams (a second angle, a motion photo's still track) "
        "out. By default they are copied as they are; only the main video is re-encoded. Cover "
        "art stays");
    add_unsigned(
        app, "--jobs", cli.jobs, "JOBS", "1",
        "Split the video at key frames and run N segments at a time, each encoder with its "
        "share of the cores. 1 = one run over the whole video")
        ->check(at_least(1));
    // The help text takes the minimum length from the pipeline's constant, so the two cannot drift
    // apart.
    add_unsigned(
        app, "--segments", cli.segments, "SEGMENTS", "0",
        fmt::format("Number of segments to split the video into (at key frames; fewer when it has "
                    "fewer). 0 = as many as --jobs, each at least {} s long when the video is "
                    "encoded (fewer segments for a shorter input)",
                    pipeline::kJobsMinimumSegmentSeconds));
    // No default is set, so an empty field means the option was not given; derive_settings then
    // measures with the target's metric if there is a target.
    app.add_option(
           "--measure", cli.measure,
           "Measure the output's quality against the input once it is written and add it to the "
           "result report (the mean and the worst second): psnr (PSNR of luma, dB), ssim (SSIM of "
           "luma), vmaf (VMAF, model v0.6.1) or vmaf-neg (VMAF NEG, model v0.6.1neg). VMAF needs a "
           "build with libvmaf; --version lists the metrics of this build")
        ->type_name("METRIC")
        ->check(measurable_metric())
        ->excludes(pass1_only);  // no output to measure
    // CLI11 looks at options that were given, so the default of --crf does not conflict with
    // --target; only a typed --crf does. The pointer is kept for the two bounds, which need this
    // option.
    CLI::Option* target =
        app.add_option(
               "--target", cli.target,
               "Name the quality instead of a CRF: the video is cut into segments at key frames "
               "and each is encoded at the CRF whose encode reaches this score with the fewest "
               "bits, measured against the input (vmaf=93, ssim=0.98, psnr=42; vmaf needs a build "
               "with libvmaf). The report gives each segment's CRF and score and the whole "
               "output's, and a file beside the output (NAME.target.txt) keeps them")
            ->type_name("METRIC=VALUE")
            ->check(reachable_target())
            ->excludes(pass1_only)
            ->excludes(crf);
    // No default shown: unset, the bound is the encoder's own.
    app.add_option<float, StrictNumber<float>>("--min-crf", cli.min_crf,
                                               "Lowest CRF --target may choose. Default: 0")
        ->type_name("MIN_CRF")
        ->check(float_value())
        ->needs(target);
    // Like --min-crf, the field stays at -1 when not given; derive_settings then uses the codec's
    // max_crf.
    app.add_option<float, StrictNumber<float>>(
           "--max-crf", cli.max_crf,
           "Highest CRF --target may choose. Default: the encoder's highest, 51 for h264 and 63 "
           "for av1")
        ->type_name("MAX_CRF")
        ->check(float_value())
        ->needs(target);
    // The bounds are checked against the codec's range once every option is read.
    app.callback([&cli] {
        const video::CodecFacts& codec = video::codec_named(to_lower_unicode(cli.codec));
        const auto max = static_cast<float>(codec.max_crf);
        // -1 is the unset marker and is let through; other negative values are refused. With a
        // codec maximum of 51, 55 is refused and 51 itself passes.
        for (const auto& [name, value] :
             {std::pair{"--min-crf", cli.min_crf}, std::pair{"--max-crf", cli.max_crf}})
            if (value > max || (value < 0.0f && value != -1.0f))
                throw CLI::ValidationError(
                    name, fmt::format("{} is outside {}'s CRF range, 0 to {}",
                                      shortest_float_text(value), codec.encoder_name, max));
        // Compared only when both are set: a single bound has the codec's own limit on the other
        // side, which the loop above has already checked. Equal bounds pass.
        if (cli.min_crf >= 0.0f && cli.max_crf >= 0.0f && cli.min_crf > cli.max_crf)
            throw CLI::ValidationError("--min-crf", "is above --max-crf");
    });
    app.add_flag(
        "--verbose", cli.verbose,
        "Show FFmpeg's information lines (encoder settings and statistics). By default only "
        "its warnings and errors are shown");
}

}  // namespace

std::variant<Cli, ExitRequest> parse_command_line(const std::vector<std::string>& args)
{
    Cli cli;
    CLI::App app{about_text, program_name};
    declare_options(app, cli);

    if (auto request = parse_arguments(app, args))
        return *std::move(request);
    // default_val leaves no counted result, so this is true only for a typed --strength, even one
    // equal to the default. derive_settings needs the difference to decide whether
    // balanced_default_strength may replace the value.
    cli.strength_given = app.count("--strength") > 0;
    return cli;
}

}  // namespace vantor::cli
