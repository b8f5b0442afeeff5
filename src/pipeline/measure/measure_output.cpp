/*
 * Walks two decoded files in step, one frame from each per round, and feeds the luma of each pair
 * to a single meter. The first output frame fixes the measured size, format and meter through
 * start_measuring, while OutputClock gives every output frame a time. If one side ends before the
 * other, unpaired decodes the rest of both just to report their totals. Otherwise the meter's
 * scores are summarised together with the times once both sides have ended.
 */
#include "pipeline/measure/measure_output.hpp"

#include <memory>
#include <optional>

#include <fmt/format.h>

#include "av/av_error.hpp"
#include "av/handles.hpp"
#include "metrics/frame_meter.hpp"
#include "pipeline/measure/decoded_frames.hpp"
#include "pipeline/measure/luma_source.hpp"

namespace vantor::pipeline {

namespace {

// The output frames' times in seconds from the first one: each frame's
// best-effort timestamp, or, for a frame without one, the previous time plus
// one frame at the stream's frame rate (25 fps when it states none).
class OutputClock {
public:
    // The step is the inverted rate, so 30000/1001 fps gives 1001/30000, about 0.0334 s. A zero in
    // either part cannot be used and selects the fallback.
    explicit OutputClock(const VideoInput& output)
        : time_base_(output.time_base),
          step_s_(output.frame_rate_num != 0 && output.frame_rate_den != 0
                      ? static_cast<double>(output.frame_rate_den) / output.frame_rate_num
                      : 1.0 / 25.0)
    {
    }

    // Call it once per output frame, in display order, because a frame without a timestamp builds
    // on the previous result. With a time base of 1/1000 and 25 fps, stamps of 80, 120 and none
    // give 0, 0.04 and 0.08 s.
    double time_of(const AVFrame& frame)
    {
        const std::int64_t stamp = frame.best_effort_timestamp;
        double time = 0.0;
        if (stamp != AV_NOPTS_VALUE) {
            if (!has_origin_) {
                origin_ = stamp;
                has_origin_ = true;
            }
            time = static_cast<double>(stamp - origin_) * av_q2d(time_base_);
        } else if (frames_ > 0) {
            time = last_s_ + step_s_;
        }
        last_s_ = time;
        ++frames_;
        return time;
    }

private:
    AVRational time_base_;
    double step_s_;
    std::int64_t origin_ = 0;  // the first timestamp seen
    bool has_origin_ = false;
    double last_s_ = 0.0;
    std::uint64_t frames_ = 0;
};

// The result covers the whole file, because delivered() includes the frames handed out before this
// call.
Result<std::uint64_t> count_all(DecodedFrames& frames, AVFrame& scratch)
{
    for (;;) {
        auto more = frames.next(scratch);
        if (!more)
            return std::move(more).error();
        if (!*more)
            return frames.delivered();
    }
}

// Both sides are read to their end, and the one that has already ended returns its count at once.
// A decoding failure on the way is returned in place of the mismatch. The scratch frame's content
// is lost.
Error unpaired(DecodedFrames& output, DecodedFrames& input, AVFrame& scratch)
{
    auto output_frames = count_all(output, scratch);
    if (!output_frames)
        return std::move(output_frames).error();
    auto input_frames = count_all(input, scratch);
    if (!input_frames)
        return std::move(input_frames).error();
    return Error(
        fmt::format("The output has {} video frames and the input {}: they cannot be paired",
                    *output_frames, *input_frames));
}

// What the first pair fixes: the measured shape and the meter.
struct Measuring {
    // Each side has its own source because a view lasts only until the next luma_of call on the
    // same source, and the meter needs both views at once.
    LumaSource output_luma;
    LumaSource input_luma;
    std::unique_ptr<metrics::FrameMeter> meter;
};

Result<Measuring> start_measuring(const AVFrame& first_output, metrics::Metric metric,
                                  std::uint32_t threads)
{
    // The shape comes from the decoded picture itself. Later frames of another size or depth, from
    // either file, are converted to it by luma_of.
    const auto width = static_cast<std::uint32_t>(first_output.width);
    const auto height = static_cast<std::uint32_t>(first_output.height);
    const auto format = static_cast<AVPixelFormat>(first_output.format);
    auto output_luma = LumaSource::create(width, height, format);
    if (!output_luma)
        return std::move(output_luma).error();
    auto input_luma = LumaSource::create(width, height, format);
    if (!input_luma)
        return std::move(input_luma).error();
    auto meter = metrics::make_frame_meter(
        metric,
        metrics::PictureShape{
            .width = width, .height = height, .bit_depth = output_luma->bit_depth()},
        threads);
    if (!meter)
        return std::move(meter).error();
    return Measuring{std::move(output_luma).value(), std::move(input_luma).value(),
                     std::move(meter).value()};
}

}  // namespace

Result<QualityMeasurement> measure_output(const std::string& input_path,
                                          const std::string& output_path, metrics::Metric metric,
                                          std::uint32_t threads)
{
    // The output is this program's own, so its decoder may use every core.
    auto output = DecodedFrames::open(output_path, DecoderThreads::automatic);
    if (!output)
        return std::move(output).error();
    auto input = DecodedFrames::open(input_path, DecoderThreads::ffmpeg_default);
    if (!input)
        return std::move(input).error();
    const av::FramePtr output_frame = av::make_frame();
    const av::FramePtr input_frame = av::make_frame();
    if (!output_frame || !input_frame)
        return av::error(AVERROR(ENOMEM));

    OutputClock clock(output->input());
    std::optional<Measuring> measuring;
    QualityMeasurement result;
    for (;;) {
        auto output_more = output->next(*output_frame);
        if (!output_more)
            return std::move(output_more).error();
        auto input_more = input->next(*input_frame);
        if (!input_more)
            return std::move(input_more).error();
        // Both sides have been asked by now, so files of equal length end in the same round. With
        // 100 output and 98 input frames the flags first differ in round 99.
        if (*output_more != *input_more)
            return unpaired(*output, *input, *output_frame);
        // The flags are equal here, so testing one covers both.
        if (!*output_more)
            break;
        if (!measuring) {
            auto started = start_measuring(*output_frame, metric, threads);
            if (!started)
                return std::move(started).error();
            measuring.emplace(std::move(started).value());
        }
        auto reference = measuring->input_luma.luma_of(*input_frame);
        if (!reference)
            return std::move(reference).error();
        auto distorted = measuring->output_luma.luma_of(*output_frame);
        if (!distorted)
            return std::move(distorted).error();
        // Both views may point into the two reused frames, so the pair must be added before the
        // next round overwrites them.
        VANTOR_TRY(measuring->meter->add(*reference, *distorted));
        // One time is stored for each pair added, which keeps times_s in step with the meter's
        // frames.
        result.times_s.push_back(clock.time_of(*output_frame));
    }
    // Reached without a meter only if both files gave no frame, since a difference in length has
    // returned already.
    if (!measuring)
        return Error("The output has no video frames to measure");

    auto scores = measuring->meter->finish();
    if (!scores)
        return std::move(scores).error();
    // The scores move into the result first because summarize reads them from there.
    result.scores = std::move(scores).value();
    result.summary = metrics::summarize(metric, result.scores, result.times_s);
    return result;
}

}  // namespace vantor::pipeline
