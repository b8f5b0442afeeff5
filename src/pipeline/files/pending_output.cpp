/*
 * Chooses where output goes from FFmpeg's own reading of the path: a pending file when both its
 * protocol and its guessed muxer allow one, otherwise direct writing.
 */
#include "pipeline/files/pending_output.hpp"

#include <cstring>

#include <fmt/format.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace vantor::pipeline {

namespace {

bool written_as_plain_file(const std::string& path)
{
    const char* protocol = avio_find_protocol_name(path.c_str());
    // "file:out.mp4" also yields the protocol "file", so the prefix needs its own test.
    if (protocol == nullptr || std::strcmp(protocol, "file") != 0 || path.starts_with("file:"))
        return false;
    const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
    return format != nullptr && (format->flags & AVFMT_NOFILE) == 0;
}

}  // namespace

Result<PendingFile> pending_output(const std::string& path)
{
    if (!written_as_plain_file(path))
        return PendingFile::in_place(path);
    return PendingFile::create(path, fmt::format("Cannot create output: {}", path));
}

}  // namespace vantor::pipeline
