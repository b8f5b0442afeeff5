// Damaged versions of a few valid tiny clips, each run through the real
// program: every clip truncated at about ten offsets (inside the container
// header, inside the first video packet, near the end) and hit by seeded
// random corruptions (single bytes, scattered bytes, bursts of noise, zeroed,
// removed or repeated stretches), half of them aimed at the headers and the
// first packet, where the parsing happens. The runs cycle through the
// program's options so the damaged data meets every analysis, sidecar and
// encoder path, and a third of them stop after Pass 1. Each must end cleanly
// (robustness_support.hpp).
#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "robustness/robustness_support.hpp"
#include "support/stream_fixtures.hpp"

namespace vantor::test {
namespace {

struct ClipKind {
    const char* name;       // test name part and fixture name
    const char* extension;  // keeps the container recognisable by name
    // A container that takes the clip's audio as it is (MP4 has no tag for PCM).
    const char* output_extension;
    std::vector<std::string> (*ffmpeg_args)();
};

// At this size testsrc2 alone barely changes from frame to frame; scrolling
// it gives every map real d values before any damage is done.
constexpr const char* kMovingPattern = "testsrc2=size=64x48:rate=25,scroll=h=0.01:v=0.02";

std::vector<std::string> h264_aac_mp4()
{
    // Index first, so truncations leave an openable file with missing data.
    return {"-f",        "lavfi",    "-i",        kMovingPattern,
            "-f",        "lavfi",    "-i",        "sine=frequency=440:sample_rate=48000",
            "-frames:v", "12",       "-shortest", "-c:v",
            "libx264",   "-preset",  "veryfast",  "-bf",
            "2",         "-pix_fmt", "yuv420p",   "-c:a",
            "aac",       "-ac",      "2",         "-movflags",
            "+faststart"};
}

std::vector<std::string> vp9_opus_webm()
{
    return {"-f",         "lavfi",     "-i",        kMovingPattern,
            "-f",         "lavfi",     "-i",        "sine=frequency=440:sample_rate=48000",
            "-frames:v",  "12",        "-shortest", "-c:v",
            "libvpx-vp9", "-deadline", "realtime",  "-cpu-used",
            "8",          "-g",        "6",         "-c:a",
            "libopus"};
}

std::vector<std::string> mpeg4_avi()
{
    return {"-f",        "lavfi", "-i",        kMovingPattern,
            "-f",        "lavfi", "-i",        "sine=frequency=440:sample_rate=8000",
            "-frames:v", "12",    "-shortest", "-c:v",
            "mpeg4",     "-g",    "6",         "-c:a",
            "pcm_s16le"};
}

std::vector<std::string> av1_mkv()
{
    return {"-f",         "lavfi",     "-i", kMovingPattern, "-frames:v", "12", "-c:v",
            "libaom-av1", "-cpu-used", "8",  "-g",           "6"};
}

// Subtitles (SubRip and ASS, converted to mov_text in MP4), chapters and a
// font attachment, so damaged cues meet the subtitle decoders and encoder.
std::vector<std::string> h264_subtitles_mkv()
{
    const std::string srt = text_fixture("robust_cues.srt",
                                         "1\n00:00:00,040 --> 00:00:00,200\n<i>First</i> cue\n\n"
                                         "2\n00:00:00,240 --> 00:00:00,440\nSecond\nline\n\n")
                                .string();
    const std::string chapters =
        text_fixture("robust_chapters.txt",
                     ";FFMETADATA1\ntitle=Damaged\n[CHAPTER]\nTIMEBASE=1/1000\n"
                     "START=0\nEND=240\ntitle=One\n[CHAPTER]\nTIMEBASE=1/1000\n"
                     "START=240\nEND=480\ntitle=Two\n")
            .string();
    return {"-f",
            "lavfi",
            "-i",
            kMovingPattern,
            "-i",
            srt,
            "-i",
            srt,
            "-i",
            chapters,
            "-map",
            "0:v",
            "-map",
            "1",
            "-map",
            "2",
            "-map_metadata",
            "3",
            "-map_chapters",
            "3",
            "-frames:v",
            "12",
            "-c:v",
            "libx264",
            "-preset",
            "veryfast",
            "-pix_fmt",
            "yuv420p",
            "-c:s:0",
            "srt",
            "-c:s:1",
            "ass",
            "-attach",
            stand_in_font("robust_font.ttf").string(),
            "-metadata:s:t:0",
            "mimetype=application/x-truetype-font"};
}

// Test names print the clip's name instead of the record's bytes.
void PrintTo(const ClipKind& kind, std::ostream* out) { *out << kind.name; }

const ClipKind kClips[] = {
    {"h264_aac_mp4", "mp4", "mp4", &h264_aac_mp4},
    {"vp9_opus_webm", "webm", "mkv", &vp9_opus_webm},
    {"mpeg4_avi", "avi", "mkv", &mpeg4_avi},
    {"av1_mkv", "mkv", "mkv", &av1_mkv},
    {"h264_subtitles_mkv", "mkv", "mp4", &h264_subtitles_mkv},
};

std::filesystem::path clip_path(const ClipKind& kind)
{
    return media_fixture(fmt::format("robust_{}_moving_64x48_12f.{}", kind.name, kind.extension),
                         kind.ffmpeg_args());
}

// Option sets the runs cycle through: plain, interlaced variants, small
// blocks, every sidecar mode, auto-tune, scene-cut key frames, a fixed key
// interval with adaptive and temporal strength, and the AV1 encoder.
const std::vector<std::vector<std::string>> kOptionSets = {
    {},
    {"--interlaced"},
    {"--block-size", "4", "--dravel-mode", "1"},
    {"--interlaced", "--interlace-type", "v3", "--dravel-mode", "3"},
    {"--auto-tune", "--dravel-mode", "2"},
    {"--epsilon", "2", "--kmax", "5", "--interlaced", "--interlace-type", "v4"},
    {"--keyint", "1", "--adaptive", "--temporal", "--block-size", "4"},
    {"--codec", "av1", "--dravel-mode", "7"},
};

Case make_case(const TempDir& dir, const ClipKind& kind, std::string bytes, int index,
               std::string description)
{
    Case c;
    c.description = std::move(description);
    c.input = dir / fmt::format("input.{}", kind.extension);
    c.input_bytes = std::move(bytes);
    c.output = dir / fmt::format("output.{}", kind.output_extension);
    c.pass1_only = index % 3 == 2;
    c.options = kOptionSets[static_cast<std::size_t>(index) % kOptionSets.size()];
    return c;
}

class TruncatedInputs : public testing::TestWithParam<ClipKind> {};

TEST_P(TruncatedInputs, end_in_a_conversion_or_an_error_report)
{
    const ClipKind& kind = GetParam();
    const std::filesystem::path clip = clip_path(kind);
    const std::string original = read_file(clip);
    const PacketSpan first = first_video_packet(clip);
    const auto size = static_cast<std::int64_t>(original.size());
    ASSERT_LT(first.pos + first.size, size) << "the first packet should not end the file";

    std::vector<std::int64_t> offsets = {1,
                                         8,
                                         first.pos / 2,
                                         first.pos + 1,
                                         first.pos + first.size / 2,
                                         first.pos + first.size - 1,
                                         size / 2,
                                         size * 3 / 4,
                                         size - 100,
                                         size - 1};
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());

    {
        // The intact clip converts completely and changes from frame to frame.
        TempDir dir;
        const Case intact = make_case(dir, kind, original, 0, fmt::format("{} intact", kind.name));
        write_file(intact.input, intact.input_bytes);
        const ProcessResult r = run_program(case_arguments(intact));
        ASSERT_TRUE(clean_outcome(intact, r));
        ASSERT_EQ(r.exit_code, 0);
        EXPECT_EQ(encoded_frames(r.err), 12);
        EXPECT_EQ(r.err.find("mean_d=0.0,"), std::string::npos) << "the clip does not move";
    }

    int index = 0;
    int converted = 0;
    for (const std::int64_t keep : offsets) {
        if (keep <= 0 || keep >= size)
            continue;
        TempDir dir;
        const Case c = make_case(
            dir, kind, original.substr(0, static_cast<std::size_t>(keep)), index++,
            fmt::format("{} truncated to {} of {} bytes (first video packet at {}, {} bytes)",
                        kind.name, keep, size, first.pos, first.size));
        const CheckedRun run =
            run_and_check(c, fmt::format("{}-truncated-{}.{}", kind.name, keep, kind.extension));
        EXPECT_TRUE(run.checked);
        converted += run.exit_code == 0 ? 1 : 0;
    }
    EXPECT_GE(index, 8) << "too few distinct truncation offsets";
    // Cut inside the header the file is no media; cut near the end it still
    // is. A corpus where every run ends alike would test only one of the two.
    EXPECT_GT(converted, 0) << "no truncated file converted";
    EXPECT_LT(converted, index) << "every truncated file converted";
}

INSTANTIATE_TEST_SUITE_P(Clips, TruncatedInputs, testing::ValuesIn(kClips),
                         [](const testing::TestParamInfo<ClipKind>& param_info) {
                             return std::string(param_info.param.name);
                         });

// One seeded corruption of a clip, described for the failure message.
struct Corruption {
    std::string bytes;
    std::string description;
};

Corruption corrupt(const std::string& original, const PacketSpan& first, std::uint32_t seed)
{
    std::mt19937 random(seed);
    const auto pick = [&](std::size_t lo, std::size_t hi) {  // inclusive
        return std::uniform_int_distribution<std::size_t>(lo, hi)(random);
    };
    const auto byte = [&] { return static_cast<char>(pick(0, 255)); };
    std::string bytes = original;
    // Half the corruptions land in the headers or the first video packet.
    const std::size_t header_end =
        std::min(bytes.size(), static_cast<std::size_t>(first.pos + first.size));
    const std::size_t region = pick(0, 1) == 0 ? header_end : bytes.size();
    std::string what;
    switch (pick(0, 5)) {
    case 0: {
        const std::size_t at = pick(0, region - 1);
        bytes[at] = static_cast<char>(bytes[at] ^ static_cast<char>(pick(1, 255)));
        what = fmt::format("byte {} flipped", at);
        break;
    }
    case 1: {
        what = "bytes";
        for (int i = 0; i < 4; ++i) {
            const std::size_t at = pick(0, region - 1);
            bytes[at] = byte();
            what += fmt::format(" {}", at);
        }
        what += " replaced";
        break;
    }
    case 2: {
        const std::size_t at = pick(0, region - 1);
        const std::size_t length = std::min(pick(2, 32), bytes.size() - at);
        for (std::size_t i = 0; i < length; ++i)
            bytes[at + i] = byte();
        what = fmt::format("{} bytes of noise at {}", length, at);
        break;
    }
    case 3: {
        const std::size_t at = pick(0, region - 1);
        const std::size_t length = std::min(pick(2, 64), bytes.size() - at);
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), length, '\0');
        what = fmt::format("{} bytes zeroed at {}", length, at);
        break;
    }
    case 4: {
        // Everything after the cut moves: offsets and sizes stored earlier now point elsewhere.
        const std::size_t at = pick(0, region - 1);
        const std::size_t length = std::min(pick(1, 256), bytes.size() - at);
        bytes.erase(at, length);
        what = fmt::format("{} bytes removed at {}", length, at);
        break;
    }
    default: {
        const std::size_t from = pick(0, bytes.size() - 1);
        const std::string stretch = bytes.substr(from, pick(1, 256));
        const std::size_t at = pick(0, region - 1);
        bytes.insert(at, stretch);
        what = fmt::format("{} bytes from {} inserted again at {}", stretch.size(), from, at);
        break;
    }
    }
    return {std::move(bytes), fmt::format("seed {}: {}", seed, what)};
}

constexpr int kCorruptionChunks = 4;
constexpr int kCorruptionsPerChunk = 25;

class CorruptedInputs : public testing::TestWithParam<std::tuple<ClipKind, int>> {};

TEST_P(CorruptedInputs, end_in_a_conversion_or_an_error_report)
{
    const auto& [kind, chunk] = GetParam();
    const std::filesystem::path clip = clip_path(kind);
    const std::string original = read_file(clip);
    const PacketSpan first = first_video_packet(clip);
    const auto clip_index = static_cast<std::size_t>(
        std::find_if(std::begin(kClips), std::end(kClips),
                     [&](const ClipKind& k) { return std::string_view(k.name) == kind.name; }) -
        std::begin(kClips));

    int converted = 0;
    for (int i = 0; i < kCorruptionsPerChunk; ++i) {
        const int index = chunk * kCorruptionsPerChunk + i;
        const auto seed =
            static_cast<std::uint32_t>(1000 * (clip_index + 1) + static_cast<std::size_t>(index));
        Corruption corruption = corrupt(original, first, seed);
        TempDir dir;
        const Case c =
            make_case(dir, kind, std::move(corruption.bytes), index,
                      fmt::format("{} corrupted, {}", kind.name, corruption.description));
        const CheckedRun run =
            run_and_check(c, fmt::format("{}-seed-{}.{}", kind.name, seed, kind.extension));
        EXPECT_TRUE(run.checked);
        converted += run.exit_code == 0 ? 1 : 0;
    }
    RecordProperty("converted", converted);
    EXPECT_GT(converted, 0)
        << "every corruption was fatal, so no damaged data reached the analysis";
}

INSTANTIATE_TEST_SUITE_P(Clips, CorruptedInputs,
                         testing::Combine(testing::ValuesIn(kClips),
                                          testing::Range(0, kCorruptionChunks)),
                         [](const testing::TestParamInfo<std::tuple<ClipKind, int>>& param_info) {
                             return fmt::format("{}_{}", std::get<0>(param_info.param).name,
                                                std::get<1>(param_info.param));
                         });

}  // namespace
}  // namespace vantor::test
