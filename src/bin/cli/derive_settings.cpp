#include "bin/cli/derive_settings.hpp"

#include <string_view>
#include <variant>

#include "bin/cli/unicode_lower.hpp"
#include "dravel/analysis/block_size.hpp"
#include "metrics/metric.hpp"
#include "qp/mapper/strength_settings.hpp"
#include "target/quality_target.hpp"
#include "video/encoder/codec_table.hpp"

namespace vantor::cli {
namespace {

// The input's file name without its final extension; empty when the last
// component names no file ("", a trailing slash, "." or "..") or is not
// well-formed UTF-8.
std::string file_stem(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name))
        return {};
    // A leading dot marks a hidden file, not an extension.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string(name);
    return std::string(name.substr(0, dot));
}

std::string default_output(const std::string& input)
{
    std::string stem = file_stem(input);
    if (stem.empty())
        stem = "output";
    return stem + "_vantor.mp4";
}

dravel::InterlaceMode interlace_mode(const Cli& cli)
{
    if (!cli.interlaced)
        return dravel::InterlaceMode::off;
    const std::string type = to_lower_unicode(cli.interlace_type);
    if (type == "v3" || type == "3" || type == "temporal")
        return dravel::InterlaceMode::v3_temporal;
    if (type == "v4" || type == "4" || type == "decay")
        return dravel::InterlaceMode::v4_decay;
    return dravel::InterlaceMode::v2_spatial;
}

}  // namespace

pipeline::ConvertSettings derive_settings(const Cli& cli)
{
    pipeline::ConvertSettings settings;
    const video::CodecFacts& codec = video::codec_named(to_lower_unicode(cli.codec));
    settings.input = cli.input;
    settings.output = cli.output ? *cli.output : default_output(cli.input);
    settings.encoder_name = std::string(codec.encoder_name);
    settings.dravel_path = cli.dravel;
    settings.temp_dir = cli.temp_dir;
    settings.crf = cli.crf != 0 ? cli.crf : codec.default_crf;
    settings.strength =
        cli.balanced && !cli.strength_given ? qp::balanced_default_strength : cli.strength;
    settings.threshold_ratio = cli.threshold_ratio;
    settings.keyint = cli.keyint;
    settings.adaptive_range = cli.adaptive_range;
    settings.epsilon = cli.epsilon;
    settings.kmax = cli.kmax;
    settings.block_size = dravel::analysis_block_px(cli.block_size);
    settings.pass1_only = cli.pass1_only;
    settings.adaptive = cli.adaptive;
    settings.temporal = cli.temporal;
    settings.auto_tune = cli.auto_tune;
    settings.balanced = cli.balanced;
    settings.dravel_mode = cli.dravel_mode;
    settings.interlace_mode = interlace_mode(cli);
    settings.encoder_threads = cli.threads;
    settings.carriage = video::CarriageChoices{
        .subtitles = !cli.no_subtitles,
        .data = !cli.no_data,
        .extra_video = !cli.no_extra_video,
    };
    if (!cli.measure.empty())
        settings.measure = metrics::metric_named(cli.measure);
    if (!cli.target.empty()) {
        // Measured on VMAF, the balanced mapping reaches a target with the
        // fewest bits (docs/target.md), so a target run uses it unless the
        // command line chose another mapping.
        if (!cli.strength_given && !cli.adaptive && !cli.temporal && !cli.auto_tune) {
            settings.balanced = true;
            settings.strength = qp::balanced_default_strength;
        }
        const auto parsed = std::get<target::TargetText>(target::parse_target(cli.target));
        settings.target = target::QualityTarget{
            .metric = parsed.metric,
            .value = parsed.value,
            .min_crf = cli.min_crf >= 0.0f ? cli.min_crf : 0.0,
            .max_crf = cli.max_crf >= 0.0f ? cli.max_crf : codec.max_crf,
        };
        // The report measures the whole output with the target's metric
        // unless another one was asked for.
        if (!settings.measure)
            settings.measure = parsed.metric;
    }
    return settings;
}

}  // namespace vantor::cli
