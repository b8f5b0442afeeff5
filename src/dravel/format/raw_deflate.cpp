#include "dravel/format/raw_deflate.hpp"

#include <algorithm>
#include <limits>

#include <zlib.h>

namespace vantor::dravel {
namespace {

// Negative window bits select the raw format; 15 is the largest window.
constexpr int kRawWindowBits = -15;
constexpr int kMemoryLevel = 8;

Error zlib_error(int code, const z_stream& stream)
{
    return Error(stream.msg != nullptr ? stream.msg : zError(code));
}

class DeflateStream {
public:
    DeflateStream() = default;
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;
    ~DeflateStream()
    {
        if (initialised_)
            deflateEnd(&stream_);
    }

    Status init(int level)
    {
        const int code =
            deflateInit2(&stream_, level, Z_DEFLATED, kRawWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY);
        if (code != Z_OK)
            return zlib_error(code, stream_);
        initialised_ = true;
        return success();
    }

    z_stream& get() noexcept { return stream_; }

private:
    z_stream stream_{};
    bool initialised_ = false;
};

}  // namespace

Result<std::size_t> append_raw_deflate(std::span<const std::uint8_t> input, int level,
                                       std::vector<std::uint8_t>& out)
{
    DeflateStream deflater;
    VANTOR_TRY(deflater.init(level));
    z_stream& stream = deflater.get();

    const std::size_t first = out.size();
    out.resize(first + deflateBound(&stream, static_cast<uLong>(input.size())));

    // zlib counts in 32-bit units, so inputs beyond 4 GiB go in slices; below
    // that the whole payload is one deflate call.
    constexpr std::size_t kMaxSlice = std::numeric_limits<uInt>::max();
    std::size_t consumed = 0;
    std::size_t produced = 0;
    int code = Z_OK;
    while (code != Z_STREAM_END) {
        const std::size_t in_slice = std::min(input.size() - consumed, kMaxSlice);
        // deflate only reads the input; the API just lacks the const.
        stream.next_in = const_cast<Bytef*>(input.data() + consumed);
        stream.avail_in = static_cast<uInt>(in_slice);

        const std::size_t room = out.size() - first - produced;
        if (room == 0)  // deflateBound promises this cannot happen; grow anyway
            out.resize(out.size() + 65536);
        const std::size_t out_slice = std::min(out.size() - first - produced, kMaxSlice);
        stream.next_out = out.data() + first + produced;
        stream.avail_out = static_cast<uInt>(out_slice);

        const bool last_slice = consumed + in_slice == input.size();
        code = deflate(&stream, last_slice ? Z_FINISH : Z_NO_FLUSH);
        if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
            out.resize(first);
            return zlib_error(code, stream);
        }
        consumed += in_slice - stream.avail_in;
        produced += out_slice - stream.avail_out;
    }
    out.resize(first + produced);
    return produced;
}

}  // namespace vantor::dravel
