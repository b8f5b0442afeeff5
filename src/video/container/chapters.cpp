/*
 * Copies chapter records between FFmpeg contexts and predicts which of them a container will move.
 * The prediction works on plain microsecond spans from `chapter_spans`, so it needs neither an
 * output context nor a trial write.
 */
#include "video/container/chapters.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "av/av_error.hpp"

namespace vantor::video {

bool container_stores_chapters(std::string_view muxer_name)
{
    // Names are compared exactly, case included.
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
    auto** chapters = static_cast<AVChapter**>(av_realloc_array(
        output.chapters, output.nb_chapters + input.nb_chapters, sizeof(AVChapter*)));
    if (chapters == nullptr)
        return av::error(AVERROR(ENOMEM));
    // Stored at once, because the reallocation may have freed the old array. Had it failed, the
    // old array would still be valid and owned by the output.
    output.chapters = chapters;
    for (unsigned i = 0; i < input.nb_chapters; ++i) {
        const AVChapter& source = *input.chapters[i];
        auto* copy = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (copy == nullptr)
            return av::error(AVERROR(ENOMEM));
        // The record is counted before its tags are copied, so if that copy fails the context
        // still frees it. New chapters follow any the output already has.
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

std::vector<ChapterSpan> chapter_spans(const AVFormatContext& input)
{
    std::vector<ChapterSpan> spans;
    for (unsigned i = 0; i < input.nb_chapters; ++i) {
        const AVChapter& chapter = *input.chapters[i];
        spans.push_back({av_rescale_q(chapter.start, chapter.time_base, AV_TIME_BASE_Q),
                         av_rescale_q(chapter.end, chapter.time_base, AV_TIME_BASE_Q)});
    }
    return spans;
}

std::size_t chapters_retimed(std::string_view muxer_name, std::span<const ChapterSpan> chapters)
{
    if (muxer_name != "mp4" && muxer_name != "mov" && muxer_name != "ipod")
        return 0;
    constexpr std::int64_t kMillisecondUs = 1000;
    std::size_t retimed = 0;
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        // Models the back-to-back layout. Chapters at 0 to 10 s and 12 to 20 s give the first an
        // end of 12 s, while the second keeps both times, so the result is 1.
        const std::int64_t start = i == 0 ? 0 : chapters[i].start_us;
        const std::int64_t end =
            i + 1 < chapters.size() ? chapters[i + 1].start_us : chapters[i].end_us;
        // A shift of exactly 1000 µs is tolerated, and a chapter moved at both ends counts once.
        if (std::llabs(start - chapters[i].start_us) > kMillisecondUs ||
            std::llabs(end - chapters[i].end_us) > kMillisecondUs)
            ++retimed;
    }
    return retimed;
}

}  // namespace vantor::video
