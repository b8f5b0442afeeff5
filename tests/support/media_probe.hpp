// Reads a media file back with libavformat/libavcodec so tests can check what
// a conversion wrote: its streams, packet counts, key frames and decoded frames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantor::test {

struct StreamInfo {
    int index = 0;
    std::string media_type;  // "video", "audio", "subtitle", ...
    std::string codec_name;  // e.g. "h264", "aac"
    int width = 0;
    int height = 0;
    std::uint64_t packets = 0;
    std::uint64_t payload_bytes = 0;  // sum of the packet sizes
};

struct MediaInfo {
    std::string format_name;
    std::vector<StreamInfo> streams;
    // Of the first video stream:
    std::uint64_t decoded_frames = 0;
    std::vector<std::uint64_t>
        key_frame_indices;  // decoded frames that are key frames, in display order
};

// Throws std::runtime_error when the file cannot be opened or decoded.
MediaInfo probe_media(const std::filesystem::path& path);

}  // namespace vantor::test
