/*
 * Translates the command's settings and the facts of Pass 1 into the two settings objects of Pass
 * 2. Frame size, epsilon and kmax go into both from the same source, so the regions cover exactly
 * the picture the encoder is opened with, and both sides work with the same GOP limits.
 */
#include "pipeline/passes/pass2_settings.hpp"

#include <optional>

namespace vantor::pipeline {

Pass2Settings pass2_settings(const ConvertSettings& settings, const RunFacts& run,
                             const VideoInput& input)
{
    // The stream is looked up without a check, so the input must be open with a valid stream index
    // and a decoder, whose pixel format is read below.
    const AVStream& stream = *input.format_context->streams[input.stream_index];
    const RunGeometry& geometry = run.geometry;
    // A set target changes two encoder fields together: the CRF label becomes "by segment" and the
    // output is marked stitchable. An AQ strength is passed only for balanced strength; otherwise
    // the optional stays empty, which is different from passing 0.
    return Pass2Settings{
        .encoder =
            video::EncoderSettings{
                .output_path = {},
                .output_name = settings.output,
                .encoder_name = settings.encoder_name,
                .crf = settings.crf,
                .crf_label = settings.target ? "by segment" : "",
                .keyint = settings.keyint,
                .epsilon = settings.epsilon,
                .kmax = settings.kmax,
                .threads = settings.encoder_threads,
                .aq_strength = run.strength.balanced
                                   ? std::optional<float>(qp::balanced_aq_strength)
                                   : std::nullopt,
                .width = geometry.width,
                .height = geometry.height,
                .frame_rate_num = geometry.frame_rate_num,
                .frame_rate_den = geometry.frame_rate_den,
                .input_time_base = stream.time_base,
                .input_video_index = input.stream_index,
                .source = video::describe_source(stream, input.decoder->pix_fmt,
                                                 run.first_frame_hdr_side_data),
                .carriage = settings.carriage,
                .stitchable = settings.target.has_value(),
            },
        .guide =
            GuideSettings{
                .strength = run.strength,
                .d_max = run.stats.d_max,
                .mean_d = run.stats.mean_d,
                .map_cols = geometry.cols,
                .map_rows = geometry.rows,
                .block_size = geometry.block_size,
                .frame_width = geometry.width,
                .frame_height = geometry.height,
                .epsilon = settings.epsilon,
                .kmax = settings.kmax,
            },
    };
}

}  // namespace vantor::pipeline
