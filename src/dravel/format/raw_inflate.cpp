/*
 * Inflates one raw DEFLATE stream into a buffer whose size is known beforehand. The stated size is
 * first checked against the format's best possible ratio, then a loop feeds input and offers
 * output room until zlib reports the end of the stream. Success needs three things together: the
 * end marker was reached, the byte count matches and no input is left over. Every other outcome
 * returns an error and drops the partial output.
 */
#include "dravel/format/raw_inflate.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <zlib.h>

namespace vantor::dravel {
namespace {

constexpr int kRawWindowBits = -15;
constexpr std::size_t kMaxChunk = std::numeric_limits<uInt>::max();

// Calls inflateEnd only after a successful init. It is not copyable, since zlib's state refers
// back to the address of its z_stream.
class InflateStream {
public:
    InflateStream() = default;
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
    ~InflateStream()
    {
        if (initialised_)
            inflateEnd(&stream_);
    }

    Status init()
    {
        const int code = inflateInit2(&stream_, kRawWindowBits);
        if (code != Z_OK)
            return Error(stream_.msg != nullptr ? stream_.msg : zError(code));
        initialised_ = true;
        return success();
    }

    z_stream& get() { return stream_; }

private:
    z_stream stream_{};
    bool initialised_ = false;
};

}  // namespace

std::uint64_t raw_inflate_bound(std::uint64_t compressed_bytes)
{
    // Saturates where the product could overflow; below that, 10 compressed bytes give a bound of
    // 10320.
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() / 1032;
    return compressed_bytes >= limit ? std::numeric_limits<std::uint64_t>::max()
                                     : compressed_bytes * 1032;
}

Result<std::vector<std::uint8_t>> inflate_raw_exact(std::span<const std::uint8_t> input,
                                                    std::size_t expected_bytes)
{
    // Checked before the allocation, so a huge stated size with little input fails without
    // claiming the memory.
    if (expected_bytes > raw_inflate_bound(input.size())) {
        return Error(fmt::format(
            "The payload should inflate to {} bytes, more than {} compressed bytes can hold",
            expected_bytes, input.size()));
    }
    InflateStream inflater;
    VANTOR_TRY(inflater.init());
    z_stream& stream = inflater.get();

    std::vector<std::uint8_t> out(expected_bytes);
    std::size_t produced = 0;
    std::size_t fed = 0;
    // One byte of room past the expected size shows a stream that goes on.
    std::uint8_t beyond = 0;
    while (true) {
        // Refills only once zlib has used up the previous chunk, so fed minus avail_in is the
        // amount consumed so far.
        if (stream.avail_in == 0 && fed < input.size()) {
            const std::size_t chunk = std::min(input.size() - fed, kMaxChunk);
            stream.next_in =
                const_cast<Bytef*>(input.data() + fed);  // zlib does not write through it
            stream.avail_in = static_cast<uInt>(chunk);
            fed += chunk;
        }
        // A full buffer does not end the loop, because the end marker may still be unread. An
        // expected size of 0 starts out full, so zlib gets the address of the spare byte rather
        // than a possibly null data pointer.
        const bool full = produced == expected_bytes;
        const std::size_t room = full ? 1 : std::min(expected_bytes - produced, kMaxChunk);
        stream.next_out = full ? &beyond : out.data() + produced;
        stream.avail_out = static_cast<uInt>(room);
        const int code = inflate(&stream, Z_NO_FLUSH);
        const std::size_t written = room - stream.avail_out;
        if (full && written > 0)
            return Error(fmt::format(
                "The payload inflates to more than the {} bytes the header gives", expected_bytes));
        produced += written;
        if (code == Z_STREAM_END)
            break;
        // No progress with all input handed over means the end marker will not come. Any other
        // Z_BUF_ERROR lets the loop offer fresh input or room.
        if (code == Z_BUF_ERROR && stream.avail_in == 0 && fed == input.size())
            return Error(fmt::format("The compressed payload ends early, after {} of {} bytes",
                                     produced, expected_bytes));
        if (code != Z_OK && code != Z_BUF_ERROR)
            return Error(fmt::format("The compressed payload is damaged: {}",
                                     stream.msg != nullptr ? stream.msg : zError(code)));
    }
    if (produced != expected_bytes)
        return Error(fmt::format("The payload inflates to {} bytes, the header gives {}", produced,
                                 expected_bytes));
    // Counts both what zlib left in the current chunk and what was never fed to it.
    const std::size_t left = stream.avail_in + (input.size() - fed);
    if (left != 0)
        return Error(fmt::format("{} bytes follow the end of the compressed payload", left));
    return out;
}

}  // namespace vantor::dravel
