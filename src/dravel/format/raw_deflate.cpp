/*
 * Compresses a payload into one raw DEFLATE stream and passes the result on in chunks. The writer
 * owns a heap state holding the zlib stream, the caller's sink and one reused output buffer.
 * Pieces go through a shared loop that feeds zlib, sends what it produced to the sink and counts
 * those bytes. Ending the stream runs the same loop once more with no input, after which no
 * further piece can be written.
 */
#include "dravel/format/raw_deflate.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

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

// Ties deflateEnd to the object's lifetime. Copying is deleted because zlib's internal state
// points back at its z_stream, which must therefore keep its address.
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
        const int code = deflateInit2(&stream_, level, Z_DEFLATED, kRawWindowBits, kMemoryLevel,
                                      Z_DEFAULT_STRATEGY);
        if (code != Z_OK)
            return zlib_error(code, stream_);
        initialised_ = true;
        return success();
    }

    z_stream& get() noexcept { return stream_; }

private:
    // Zeroed, so zlib finds null allocator hooks and uses its default ones.
    z_stream stream_{};
    bool initialised_ = false;
};

}  // namespace

struct RawDeflateWriter::State {
    DeflateStream deflater;
    Output out;
    std::vector<std::uint8_t> chunk = std::vector<std::uint8_t>(std::size_t{256} << 10);
};

// The state sits behind a pointer, so moving a writer leaves the z_stream in place. A moved-from
// writer has no state and must not be written to or finished.
RawDeflateWriter::RawDeflateWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
RawDeflateWriter::RawDeflateWriter(RawDeflateWriter&&) noexcept = default;
RawDeflateWriter& RawDeflateWriter::operator=(RawDeflateWriter&&) noexcept = default;
RawDeflateWriter::~RawDeflateWriter() = default;

Result<RawDeflateWriter> RawDeflateWriter::open(int level, Output out)
{
    auto state = std::make_unique<State>();
    VANTOR_TRY(state->deflater.init(level));
    state->out = std::move(out);
    return RawDeflateWriter(std::move(state));
}

Status RawDeflateWriter::run(std::span<const std::uint8_t> input, bool last)
{
    z_stream& stream = state_->deflater.get();
    std::vector<std::uint8_t>& chunk = state_->chunk;
    // zlib counts in 32-bit units: larger inputs go in slices.
    constexpr std::size_t kMaxSlice = std::numeric_limits<uInt>::max();
    while (true) {
        const std::size_t in_slice = std::min(input.size(), kMaxSlice);
        const bool finishing = last && in_slice == input.size();
        // deflate only reads the input; the API just lacks the const.
        stream.next_in = const_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(in_slice);
        int code = Z_OK;
        // Without finishing, a full chunk may mean that more output is waiting, so the loop
        // repeats until some room is left. When finishing, only Z_STREAM_END stops it.
        do {
            stream.next_out = chunk.data();
            stream.avail_out = static_cast<uInt>(chunk.size());
            code = deflate(&stream, finishing ? Z_FINISH : Z_NO_FLUSH);
            // Z_BUF_ERROR just says that no progress was possible, for instance after the previous
            // call filled the chunk exactly.
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
                return zlib_error(code, stream);
            const std::size_t produced = chunk.size() - stream.avail_out;
            if (produced > 0) {
                VANTOR_TRY(state_->out({chunk.data(), produced}));
                bytes_out_ += produced;
            }
        } while (finishing ? code != Z_STREAM_END : stream.avail_out == 0);
        input = input.subspan(in_slice - stream.avail_in);
        if (finishing || input.empty())
            return success();
    }
}

Status RawDeflateWriter::write(std::span<const std::uint8_t> input)
{
    bytes_in_ += input.size();
    if (input.empty())
        return success();
    return run(input, false);
}

Result<std::uint64_t> RawDeflateWriter::finish()
{
    VANTOR_TRY(run({}, true));
    return bytes_out_;
}

}  // namespace vantor::dravel
