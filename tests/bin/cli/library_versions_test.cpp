// The library lines of --version, read against the libraries this test
// process itself runs with (it links the same FFmpeg as the programs).
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
}

#include "bin/cli/library_versions.hpp"

namespace vantor::cli {
namespace {

// Gives the text from the first occurrence of `start` to the end of that line, or an empty string
// if there is none, so that a missing line fails the caller's comparison. The search is not tied
// to the start of a line; callers pass the indent and a closing space to match a whole name.
std::string line_of(const std::string& text, std::string_view start)
{
    const std::size_t at = text.find(start);
    if (at == std::string::npos)
        return {};
    // If no newline follows, find returns npos, and substr cuts the oversized count at the end of
    // the text.
    return text.substr(at, text.find('\n', at) - at);
}

TEST(SonameVersion, is_what_follows_so_in_the_file_name)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/lib/x86_64-linux-gnu/libx264.so.164", "164"},
        {"libaom.so.3.6.0", "3.6.0"},
        {"/usr/lib/libfoo.so", ""},
        {"/opt/old.so.1/libbar", ""},  // ".so." of a folder is not the file's
        {"", ""},
    };
    for (const auto& [path, version] : cases)
        EXPECT_EQ(soname_version(path), version) << path;
}

TEST(LoadedLibraryPath, finds_a_loaded_library_by_its_whole_stem_only)
{
    const std::string avcodec = loaded_library_path("libavcodec");
    ASSERT_FALSE(avcodec.empty());
    EXPECT_TRUE(std::filesystem::exists(avcodec)) << avcodec;
    // Compares the headers used at build time with the library loaded at run time, so both must
    // have the same major version.
    EXPECT_EQ(soname_version(avcodec), std::to_string(LIBAVCODEC_VERSION_MAJOR)) << avcodec;
    EXPECT_EQ(loaded_library_path("libav"), "");  // a prefix of libavcodec's stem, not a library
    EXPECT_EQ(loaded_library_path("libnot-in-this-process"), "");
}

TEST(LibraryVersionsText, names_ffmpeg_its_libraries_and_each_encoders_library)
{
    // One name for each kind of line: two encoders from external libraries, one built into FFmpeg
    // and one that does not exist.
    const std::vector<std::string_view> encoders = {"libx264", "libaom-av1", "png",
                                                    "no-such-encoder"};
    const std::string text = library_versions_text(encoders);

    // rfind with position 0 can match only at the very start.
    EXPECT_EQ(text.rfind(std::string("FFmpeg ") + av_version_info() + "\n", 0), 0u) << text;
    EXPECT_EQ(line_of(text, "  libavcodec "),
              "  libavcodec   " + version_triplet(avcodec_version()));
    for (const char* library : {"libavformat", "libavutil", "libswscale", "libavdevice"})
        EXPECT_TRUE(std::regex_match(line_of(text, std::string("  ") + library + " "),
                                     std::regex(" +[a-z]+ +[0-9]+\\.[0-9]+\\.[0-9]+")))
            << library << " in\n"
            << text;

    // The \1 requires the build number to be repeated in the file name, as in build 164 with
    // libx264.so.164.
    EXPECT_TRUE(std::regex_match(
        line_of(text, "  libx264 "),
        std::regex(" +libx264 +libx264 build ([0-9]+) \\(/.*/libx264\\.so\\.\\1\\)")))
        << text;
    EXPECT_TRUE(std::regex_match(
        line_of(text, "  libaom-av1 "),
        std::regex(
            " +libaom-av1 +libaom v?[0-9]+\\.[0-9]+\\.[0-9]+.* \\(/.*/libaom\\.so\\.[0-9]+\\)")))
        << text;
    EXPECT_EQ(line_of(text, "  png "), "  png          FFmpeg's own");
    EXPECT_EQ(line_of(text, "  no-such-encoder "), "  no-such-encoder not in this FFmpeg build");
    EXPECT_EQ(text.back(), '\n');
}

TEST(VersionTriplet, unpacks_ffmpegs_version_number)
{
    // The number is packed as major, minor and micro with eight bits for the lower two, so 255
    // fills their fields completely.
    EXPECT_EQ(version_triplet(AV_VERSION_INT(59, 37, 100)), "59.37.100");
    EXPECT_EQ(version_triplet(AV_VERSION_INT(0, 0, 0)), "0.0.0");
    EXPECT_EQ(version_triplet(AV_VERSION_INT(255, 255, 255)), "255.255.255");
}

}  // namespace
}  // namespace vantor::cli
