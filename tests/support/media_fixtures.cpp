/*
 * Builds test clips by running ffmpeg and keeps them in one folder, where the file name is the
 * only cache key. The clip functions assemble arguments for media_fixture, which runs ffmpeg only
 * when the name is absent. Sizes and frame counts are therefore part of the names, and changing
 * other arguments under an old name still returns the old clip. The Matroska function patches the
 * bytes of a cached clip and writes the result into the caller's folder.
 */
#include "support/media_fixtures.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

#include <fmt/format.h>

#include "support/process.hpp"

namespace vantor::test {

std::filesystem::path media_dir() { return VANTOR_TEST_MEDIA_DIR; }

std::filesystem::path media_fixture(const std::string& name,
                                    const std::vector<std::string>& ffmpeg_args)
{
    const std::filesystem::path target = media_dir() / name;
    if (std::filesystem::exists(target))
        return target;
    std::filesystem::create_directories(media_dir());
    // Keep the extension last so ffmpeg still picks the container from it.
    const auto temporary = media_dir() / fmt::format("tmp-{}-{}", ::getpid(), name);
    // -y lets ffmpeg overwrite a temporary left behind by an earlier process with the same id.
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    args.insert(args.end(), ffmpeg_args.begin(), ffmpeg_args.end());
    args.push_back(temporary.string());
    const ProcessResult r = run_process(
        "ffmpeg", args, {.timeout = std::chrono::seconds(300), .working_directory = {}});
    // A run killed at the time limit ends by a signal, so exited is false and it counts as failed.
    // The target name stays absent and the next call tries again.
    if (!r.exited || r.exit_code != 0) {
        std::filesystem::remove(temporary);
        throw std::runtime_error(fmt::format("ffmpeg could not make {}: {}", name, r.err));
    }
    // Both names are in media_dir(), so the rename stays on one file system and happens in one
    // step. If two processes make the same clip, the later rename just replaces the earlier file.
    std::filesystem::rename(temporary, target);
    return target;
}

std::filesystem::path h264_clip(int width, int height, int frames)
{
    return media_fixture(fmt::format("h264_{}x{}_{}f.mp4", width, height, frames),
                         {"-f", "lavfi", "-i",
                          fmt::format("testsrc2=size={}x{}:rate=25", width, height), "-frames:v",
                          std::to_string(frames), "-c:v", "libx264", "-preset", "veryfast", "-bf",
                          "2", "-pix_fmt", "yuv420p"});
}

// The sine source has no end of its own; -shortest stops it once -frames:v has ended the video.
std::filesystem::path h264_clip_with_audio(int width, int height, int frames)
{
    return media_fixture(fmt::format("h264_aac_{}x{}_{}f.mp4", width, height, frames),
                         {"-f",        "lavfi",
                          "-i",        fmt::format("testsrc2=size={}x{}:rate=25", width, height),
                          "-f",        "lavfi",
                          "-i",        "sine=frequency=440:sample_rate=48000",
                          "-frames:v", std::to_string(frames),
                          "-shortest", "-c:v",
                          "libx264",   "-preset",
                          "veryfast",  "-bf",
                          "2",         "-pix_fmt",
                          "yuv420p",   "-c:a",
                          "aac",       "-ac",
                          "2"});
}

namespace {

// At 25 fps, 1.48 s and 1.52 s are 37 and 38 frames: 75 in all, with the second pattern starting
// at frame 37, which is not a multiple of the 10 given to -g.
std::filesystem::path keyed_cut_clip_of(bool with_audio)
{
    std::vector<std::string> args = {
        "-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=1.48",
        "-f", "lavfi", "-i", "testsrc=size=96x64:rate=25:duration=1.52"};
    if (with_audio)
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
    args.insert(args.end(), {"-filter_complex", "[0:v][1:v]concat=n=2:v=1[v]", "-map", "[v]"});
    // An explicit -map turns off ffmpeg's own stream choice, so the sine, input 2, must be mapped
    // too. -t 3 ends it at the video's length, 75 / 25 s.
    if (with_audio)
        args.insert(args.end(), {"-map", "2:a", "-t", "3"});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-g", "10", "-bf", "2",
                             "-pix_fmt", "yuv420p"});
    if (with_audio)
        args.insert(args.end(), {"-c:a", "aac", "-ac", "2"});
    return media_fixture(
        with_audio ? "segments_96x64_75f_gop10_aac.mp4" : "segments_96x64_75f_gop10.mp4", args);
}

}  // namespace

std::filesystem::path keyed_cut_clip() { return keyed_cut_clip_of(false); }

std::filesystem::path keyed_cut_clip_with_audio() { return keyed_cut_clip_of(true); }

std::filesystem::path matroska_announcing_1000_fps(const std::filesystem::path& dir, int frames)
{
    const auto source = media_fixture(fmt::format("h264_64x48_{}f_30fps.mkv", frames),
                                      {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30",
                                       "-frames:v", std::to_string(frames), "-c:v", "libx264",
                                       "-preset", "veryfast", "-pix_fmt", "yuv420p"});
    std::ifstream in(source, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // DefaultDuration: ID 23 E3 83, a one-byte size, then the value (33333333 ns).
    const std::size_t at = bytes.find("\x23\xE3\x83");
    if (at == std::string::npos || at + 4 >= bytes.size())
        throw std::runtime_error("no DefaultDuration in the Matroska fixture");
    // The top bit of the size byte only marks a one-byte size: 0x84 means 4 value bytes.
    const std::size_t length = static_cast<unsigned char>(bytes[at + 3]) & 0x7fu;
    std::uint64_t value = 1'000'000;
    // Fills the value big-endian from its last byte and keeps its width, so no enclosing element
    // changes size. With length 4, 1000000 becomes 00 0F 42 40.
    for (std::size_t i = length; i > 0; --i, value >>= 8)
        bytes[at + 3 + i] = static_cast<char>(value & 0xffu);
    const auto patched = dir / fmt::format("announces_1000fps_{}f.mkv", frames);
    // The unnamed stream closes at the end of this statement, so the file is written out before
    // its path is returned.
    std::ofstream(patched, std::ios::binary) << bytes;
    return patched;
}

}  // namespace vantor::test
