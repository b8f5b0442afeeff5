#include "support/media_fixtures.hpp"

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
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    args.insert(args.end(), ffmpeg_args.begin(), ffmpeg_args.end());
    args.push_back(temporary.string());
    const ProcessResult r = run_process("ffmpeg", args, {.timeout = std::chrono::seconds(300), .working_directory = {}});
    if (!r.exited || r.exit_code != 0) {
        std::filesystem::remove(temporary);
        throw std::runtime_error(fmt::format("ffmpeg could not make {}: {}", name, r.err));
    }
    std::filesystem::rename(temporary, target);
    return target;
}

std::filesystem::path h264_clip(int width, int height, int frames)
{
    return media_fixture(
        fmt::format("h264_{}x{}_{}f.mp4", width, height, frames),
        {"-f", "lavfi", "-i", fmt::format("testsrc2=size={}x{}:rate=25", width, height),
         "-frames:v", std::to_string(frames), "-c:v", "libx264", "-preset", "veryfast",
         "-bf", "2", "-pix_fmt", "yuv420p"});
}

std::filesystem::path h264_clip_with_audio(int width, int height, int frames)
{
    return media_fixture(
        fmt::format("h264_aac_{}x{}_{}f.mp4", width, height, frames),
        {"-f", "lavfi", "-i", fmt::format("testsrc2=size={}x{}:rate=25", width, height),
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
         "-frames:v", std::to_string(frames), "-shortest", "-c:v", "libx264", "-preset",
         "veryfast", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2"});
}

}  // namespace vantor::test
