/*
 * Copies a stream's disposition and selected tags from input to output, adapting the language code
 * to the muxer. The timecode is copied by a separate call, so a caller can leave it out.
 */
#include "video/container/stream_metadata.hpp"

#include <array>
#include <string>

#include "av/av_error.hpp"
#include "video/container/description_places.hpp"

namespace vantor::video {

namespace {

constexpr std::array<const char*, 3> kStreamTags{"language", "title", "handler_name"};

// Dispositions that say the stream is a single picture (cover art, a
// thumbnail track); a muxer would write a re-encoded video marked so as one
// image.
constexpr int kSinglePictureDispositions =
    AV_DISPOSITION_ATTACHED_PIC | AV_DISPOSITION_TIMED_THUMBNAILS | AV_DISPOSITION_STILL_IMAGE;

// A tag missing from the source leaves the target's own untouched; av_dict_set copies the value
// and replaces an existing one.
Status copy_tag(const AVDictionary* from, AVDictionary** to, const char* key)
{
    const AVDictionaryEntry* entry = av_dict_get(from, key, nullptr, 0);
    if (entry == nullptr)
        return success();
    if (const int rc = av_dict_set(to, key, entry->value, 0); rc < 0)
        return av::error(rc);
    return success();
}

}  // namespace

Status copy_stream_description(const AVStream& source, AVStream& target,
                               std::string_view muxer_name)
{
    target.disposition = source.disposition & ~kSinglePictureDispositions;
    for (const char* key : kStreamTags)
        VANTOR_TRY(copy_tag(source.metadata, &target.metadata, key));
    const AVDictionaryEntry* language = av_dict_get(target.metadata, "language", nullptr, 0);
    if (language != nullptr) {
        const std::string stored = stored_language(muxer_name, language->value);
        // For "mov", "fre" is rewritten as "fra". When the muxer stores no code, the tag is left
        // as copied.
        if (!stored.empty() && stored != language->value) {
            if (const int rc = av_dict_set(&target.metadata, "language", stored.c_str(), 0); rc < 0)
                return av::error(rc);
        }
    }
    return success();
}

Status copy_timecode(const AVStream& source, AVStream& target, AVRational frame_rate)
{
    if (av_dict_get(source.metadata, "timecode", nullptr, 0) == nullptr)
        return success();
    // A timecode track counts frames, so the muxer needs a frame rate to turn the tag into a start
    // frame. An invalid rate leaves the target's own in place, and the tag is still copied.
    if (frame_rate.num > 0 && frame_rate.den > 0)
        target.avg_frame_rate = frame_rate;
    return copy_tag(source.metadata, &target.metadata, "timecode");
}

}  // namespace vantor::video
