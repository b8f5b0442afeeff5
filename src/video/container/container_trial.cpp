#include "video/container/container_trial.hpp"

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vantor::video {

namespace {

// The trials are expected to fail for some streams, and the refusal the
// caller reports replaces the muxer's own complaint.
class QuietFfmpegLog {
public:
    QuietFfmpegLog() : level_(av_log_get_level()) { av_log_set_level(AV_LOG_QUIET); }
    ~QuietFfmpegLog() { av_log_set_level(level_); }
    QuietFfmpegLog(const QuietFfmpegLog&) = delete;
    QuietFfmpegLog& operator=(const QuietFfmpegLog&) = delete;

private:
    int level_;
};

// An output context that writes into memory only; the muxer's clean-up runs
// before the memory buffer is released.
struct TrialOutputFree {
    void operator()(AVFormatContext* context) const noexcept
    {
        AVIOContext* memory = context->pb;
        context->pb = nullptr;
        avformat_free_context(context);
        if (memory != nullptr) {
            std::uint8_t* bytes = nullptr;
            avio_close_dyn_buf(memory, &bytes);
            av_free(bytes);
        }
    }
};
using TrialOutputPtr = std::unique_ptr<AVFormatContext, TrialOutputFree>;

}  // namespace

bool muxer_takes(const AVOutputFormat& format, AVCodecID codec, const DeclareStream& declare,
                 TrialDepth depth)
{
    const int listed = avformat_query_codec(&format, codec, FF_COMPLIANCE_NORMAL);
    if ((format.flags & AVFMT_NOFILE) != 0)
        return listed != 0;
    // A muxer may take codecs missing from its list (MOV stores Vorbis under
    // a WAVE tag), but a re-encoded video is not tried far enough to tell.
    if (depth == TrialDepth::set_up_only && listed == 0)
        return false;

    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, &format, nullptr, nullptr) < 0 || raw == nullptr)
        return true;
    const TrialOutputPtr output(raw);
    if (avio_open_dyn_buf(&raw->pb) < 0)
        return true;
    const QuietFfmpegLog quiet;
    if (!declare(*raw))
        return false;
    const int rc = depth == TrialDepth::write_header ? avformat_write_header(raw, nullptr)
                                                     : avformat_init_output(raw, nullptr);
    return rc >= 0;
}

}  // namespace vantor::video
