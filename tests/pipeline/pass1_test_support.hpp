// Helpers shared by the input and analysis-pass tests: clip recipes, a
// progress sink that records what it was told (and marks it on standard error
// so its place among the console lines can be checked), and a guard that
// silences FFmpeg's log so captured standard error holds only our lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <libavutil/log.h>
}

#include "common/console.hpp"
#include "pipeline/passes/progress_sink.hpp"
#include "support/media_fixtures.hpp"

namespace vantor::test {

// An H.264 elementary stream (no container, hence no duration) with B-frames.
inline std::filesystem::path raw_h264_clip(int width, int height, int frames)
{
    return media_fixture(fmt::format("pass1_raw_{}x{}_{}f.h264", width, height, frames),
                         {"-f", "lavfi", "-i",
                          fmt::format("testsrc2=size={}x{}:rate=25", width, height), "-frames:v",
                          std::to_string(frames), "-c:v", "libx264", "-preset", "veryfast", "-bf",
                          "2", "-pix_fmt", "yuv420p"});
}

// 5 frames at 64x48 followed by 5 frames at 96x64 in one elementary stream.
inline std::filesystem::path size_change_clip()
{
    const auto first = raw_h264_clip(64, 48, 5);
    const auto second = raw_h264_clip(96, 64, 5);
    return media_fixture("pass1_size_change.h264",
                         {"-i", "concat:" + first.string() + "|" + second.string(), "-c", "copy"});
}

// 4:4:4 H.264 in MP4 at 70x45: odd height, width not a multiple of 32.
inline std::filesystem::path odd_size_444_clip()
{
    return media_fixture("pass1_odd_70x45_444.mp4",
                         {"-f", "lavfi", "-i", "testsrc=size=70x45:rate=25", "-frames:v", "6",
                          "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-pix_fmt",
                          "yuv444p"});
}

inline std::filesystem::path audio_only_clip()
{
    return media_fixture(
        "pass1_audio_only.m4a",
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "0.5", "-c:a", "aac"});
}

// Silences FFmpeg's log for the lifetime of the guard.
class QuietFfmpegLog {
public:
    QuietFfmpegLog() : saved_level_(av_log_get_level()) { av_log_set_level(AV_LOG_QUIET); }
    ~QuietFfmpegLog() { av_log_set_level(saved_level_); }
    QuietFfmpegLog(const QuietFfmpegLog&) = delete;
    QuietFfmpegLog& operator=(const QuietFfmpegLog&) = delete;

private:
    int saved_level_;
};

class NoProgress final : public pipeline::ProgressSink {
public:
    void begin_pass(int, std::uint64_t) override {}
    void advance(std::uint64_t) override {}
    void finish_pass() override {}
};

class RecordingProgress final : public pipeline::ProgressSink {
public:
    void begin_pass(int pass_number, std::uint64_t frames_total) override
    {
        ++begins;
        pass = pass_number;
        total = frames_total;
        console::line(fmt::format("progress: begin pass {} of {} frames", pass, total));
    }
    void advance(std::uint64_t frames) override { advanced += frames; }
    void finish_pass() override
    {
        ++finishes;
        console::line(fmt::format("progress: finish after {} frames", advanced));
    }

    int begins = 0;
    int finishes = 0;
    int pass = 0;
    std::uint64_t total = 0;
    std::uint64_t advanced = 0;
};

inline std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

}  // namespace vantor::test
