// Owning handles for FFmpeg objects. Each FFmpeg type has one deleter calling
// its matching free function, so a std::unique_ptr owns every handle and
// releases it on every path. Input and output containers close differently
// and are therefore two types.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace vantor::av {

struct FrameFree {
    void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
struct CodecContextFree {
    void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
struct CodecParametersFree {
    void operator()(AVCodecParameters* p) const noexcept { avcodec_parameters_free(&p); }
};
struct SwsContextFree {
    void operator()(SwsContext* s) const noexcept { sws_freeContext(s); }
};
struct DictionaryFree {
    void operator()(AVDictionary* d) const noexcept { av_dict_free(&d); }
};
// An input container opened with avformat_open_input.
struct InputFormatClose {
    void operator()(AVFormatContext* f) const noexcept { avformat_close_input(&f); }
};
// An output container from avformat_alloc_output_context2: its I/O context
// (if opened) is closed, then the context is freed.
struct OutputFormatFree {
    void operator()(AVFormatContext* f) const noexcept
    {
        if (f == nullptr)
            return;
        if (f->oformat != nullptr && (f->oformat->flags & AVFMT_NOFILE) == 0)
            avio_closep(&f->pb);
        avformat_free_context(f);
    }
};

using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersFree>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextFree>;
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryFree>;
using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatClose>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatFree>;

inline FramePtr make_frame() { return FramePtr(av_frame_alloc()); }
inline PacketPtr make_packet() { return PacketPtr(av_packet_alloc()); }

}  // namespace vantor::av
