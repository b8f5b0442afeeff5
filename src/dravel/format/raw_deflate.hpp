// Raw DEFLATE (RFC 1951) compression through zlib: a bare stream with no
// zlib or gzip header or trailer, which is how the sidecar stores its
// compressed payloads. Any raw-inflate decoder reads it back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "common/error.hpp"

namespace vantor::dravel {

inline constexpr int kSidecarDeflateLevel = 6;

// One raw DEFLATE stream compressed piece by piece, so that a payload of any
// size never has to be in memory at once. zlib's output does not depend on
// how the input is split (nothing is flushed before finish), so the bytes are
// the same whether the payload comes whole or a byte at a time. Compressed
// bytes go to `out` in chunks of up to 256 KiB; an error from `out` ends the
// stream. An empty input still gives a (tiny) stream.
class RawDeflateWriter {
public:
    using Output = std::function<Status(std::span<const std::uint8_t>)>;

    static Result<RawDeflateWriter> open(int level, Output out);
    RawDeflateWriter(RawDeflateWriter&&) noexcept;
    RawDeflateWriter& operator=(RawDeflateWriter&&) noexcept;
    ~RawDeflateWriter();

    Status write(std::span<const std::uint8_t> input);
    // Ends the stream; returns the number of compressed bytes of the whole stream.
    Result<std::uint64_t> finish();
    std::uint64_t bytes_in() const noexcept { return bytes_in_; }

private:
    struct State;
    explicit RawDeflateWriter(std::unique_ptr<State> state);
    Status run(std::span<const std::uint8_t> input, bool last);

    std::unique_ptr<State> state_;
    std::uint64_t bytes_in_ = 0;
    std::uint64_t bytes_out_ = 0;
};

}  // namespace vantor::dravel
