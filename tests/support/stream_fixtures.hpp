// Test clips that carry more than a picture and a sound: text files that the
// ffmpeg command reads as subtitles, chapters and tags, a small stand-in font,
// and a bitmap (DVB or DVD) subtitle stream, which the ffmpeg command cannot
// make from text, encoded here with libavcodec from pictures drawn in memory.
// Everything is made once and cached beside the other clips (media_fixtures.hpp).
#pragma once

#include <filesystem>
#include <string>

namespace vantor::test {

// The cached file `name` holding `text`, written on first use.
std::filesystem::path text_fixture(const std::string& name, const std::string& text);

// 3,000 bytes that stand in for a TrueType font, named `name` (the muxer
// stores an attachment's bytes without reading them).
std::filesystem::path stand_in_font(const std::string& name);

// A Matroska file with only a bitmap subtitle stream of the libavcodec
// encoder `encoder` ("dvbsub" or "dvdsub"), language "fra", three 16x8
// pictures for a 64x48 video, shown 0-0.4 s, 0.5-0.9 s and 1.0-1.4 s.
std::filesystem::path bitmap_subtitle_track(const std::string& encoder);

// An MP4 file with only a data stream of FFmpeg's "bin_data" codec (MP4
// names it 'gpmd', as in camera telemetry): three 12-byte packets at 0, 0.5
// and 1 s, each 0.5 s long.
std::filesystem::path data_track();

}  // namespace vantor::test
