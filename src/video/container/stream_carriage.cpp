/*
 * Sorts input streams into kinds and answers yes-or-no questions about kinds and planned
 * carriages. The functions keep no state and depend only on their arguments.
 */
#include "video/container/stream_carriage.hpp"

namespace vantor::video {

StreamKind stream_kind(const AVStream& stream)
{
    const AVCodecParameters& parameters = *stream.codecpar;
    // Tested before the type, so a discarded stream is hidden whether it holds video, text or
    // data.
    if (stream.discard == AVDISCARD_ALL)
        return StreamKind::hidden;
    switch (parameters.codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        return StreamKind::audio;
    case AVMEDIA_TYPE_SUBTITLE:
        return StreamKind::subtitle;
    case AVMEDIA_TYPE_ATTACHMENT:
        return StreamKind::attachment;
    case AVMEDIA_TYPE_VIDEO:
        // FFmpeg sets the thumbnails flag together with the attached-picture flag, so testing
        // cover art first would take chapter pictures for covers.
        if ((stream.disposition & AV_DISPOSITION_TIMED_THUMBNAILS) != 0)
            return StreamKind::chapter_pictures;
        if ((stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0)
            return StreamKind::cover_art;
        return StreamKind::extra_video;
    default:
        return parameters.codec_tag == MKTAG('t', 'm', 'c', 'd') ? StreamKind::timecode
                                                                 : StreamKind::data;
    }
}

bool chosen(StreamKind kind, const CarriageChoices& choices)
{
    switch (kind) {
    case StreamKind::subtitle:
        return choices.subtitles;
    case StreamKind::extra_video:
        return choices.extra_video;
    case StreamKind::timecode:
    case StreamKind::data:
        return choices.data;
    // Audio, cover art, chapter pictures, attachments and hidden streams have no choice of their
    // own.
    default:
        return true;
    }
}

bool has_output_stream(Carriage carriage)
{
    switch (carriage) {
    case Carriage::copy:
    case Carriage::convert_subtitle:
    case Carriage::cover_art:
    case Carriage::cover_attachment:
    case Carriage::attachment:
        return true;
    default:
        return false;
    }
}

// Narrower than has_output_stream: cover_attachment and attachment have a stream but no packets,
// as FFmpeg keeps an attachment's contents in the stream's codec data.
bool writes_packets(Carriage carriage)
{
    return carriage == Carriage::copy || carriage == Carriage::convert_subtitle ||
           carriage == Carriage::cover_art;
}

}  // namespace vantor::video
