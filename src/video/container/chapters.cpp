#include "video/container/chapters.hpp"

#include <algorithm>
#include <array>

#include "av/av_error.hpp"

namespace vantor::video {

bool container_stores_chapters(std::string_view muxer_name)
{
    constexpr std::array<std::string_view, 6> storing{"matroska", "webm", "mp4",
                                                      "mov",      "ipod", "nut"};
    return std::find(storing.begin(), storing.end(), muxer_name) != storing.end();
}

Status copy_chapters(const AVFormatContext& input, AVFormatContext& output)
{
    if (input.nb_chapters == 0)
        return success();
    // The output context frees its chapters (array, records and tags) with
    // FFmpeg's allocator, so they are made with it.
    auto** chapters = static_cast<AVChapter**>(
        av_realloc_array(output.chapters, output.nb_chapters + input.nb_chapters,
                         sizeof(AVChapter*)));
    if (chapters == nullptr)
        return av::error(AVERROR(ENOMEM));
    output.chapters = chapters;
    for (unsigned i = 0; i < input.nb_chapters; ++i) {
        const AVChapter& source = *input.chapters[i];
        auto* copy = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (copy == nullptr)
            return av::error(AVERROR(ENOMEM));
        output.chapters[output.nb_chapters++] = copy;
        copy->id = source.id;
        copy->time_base = source.time_base;
        copy->start = source.start;
        copy->end = source.end;
        if (const int rc = av_dict_copy(&copy->metadata, source.metadata, 0); rc < 0)
            return av::error(rc);
    }
    return success();
}

}  // namespace vantor::video
