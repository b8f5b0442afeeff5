// Tiny test clips made with the ffmpeg command and cached in the build tree,
// so the suite needs no committed media. A clip is named by the caller and
// made once from the ffmpeg arguments given; concurrent test processes never
// see a half-written clip (each is written to a temporary name and renamed).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantor::test {

// The cached clip `name` (a file name with the container's extension),
// created on first use by running
//   ffmpeg -hide_banner -loglevel error -y <ffmpeg_args...> <temporary output>
// Throws when ffmpeg fails.
std::filesystem::path media_fixture(const std::string& name,
                                    const std::vector<std::string>& ffmpeg_args);

// The folder that holds the cached clips.
std::filesystem::path media_dir();

// Frequently used clips.
// yuv420p H.264 in MP4 with B-frames, `frames` frames of a moving test pattern
// at 25 fps, width x height, no audio.
std::filesystem::path h264_clip(int width, int height, int frames);
// The same with AAC stereo audio.
std::filesystem::path h264_clip_with_audio(int width, int height, int frames);
// A clip that splits into segments at its key frames: 3 s of moving test
// patterns at 96x64 and 25 fps, H.264 in MP4 with an IDR picture every 10
// frames and two B-frames, cut to other content at frame 37; no audio.
std::filesystem::path keyed_cut_clip();
// The same with AAC stereo audio.
std::filesystem::path keyed_cut_clip_with_audio();
// `frames` frames at 30 fps, H.264 in Matroska, its track header rewritten to
// announce one frame per millisecond (DefaultDuration 1000000 ns, 1000/1 fps),
// as some muxers write; the packet timestamps still say 30 fps. Written into
// `dir`. Throws when the clip has no DefaultDuration to rewrite.
std::filesystem::path matroska_announcing_1000_fps(const std::filesystem::path& dir, int frames);

}  // namespace vantor::test
