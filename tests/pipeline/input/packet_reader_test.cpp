#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include "av/av_error.hpp"
#include "pipeline/input/packet_reader.hpp"

namespace vantor::pipeline {
namespace {

// A packet source from a script: each entry is either a packet of a stream
// (>= 0) or a read error (< 0); after the script, AVERROR_EOF. Packets get a
// data buffer of their own like a demuxer's, so one that is never released
// shows up as a leak under the sanitizers.
struct Step {
    int stream_or_error;
};

class ScriptedReader {
public:
    explicit ScriptedReader(std::vector<Step> script) : script_(std::move(script)) {}

    int operator()(AVPacket& packet)
    {
        ++calls;
        // A reused packet must come back blank, as av_read_frame expects it.
        if (packet.buf != nullptr || packet.pts != AV_NOPTS_VALUE)
            ++dirty_packets;
        if (next_ == script_.size())
            return AVERROR_EOF;
        const Step step = script_[next_++];
        if (step.stream_or_error < 0)
            return step.stream_or_error;
        if (av_new_packet(&packet, 16) < 0)
            return AVERROR(ENOMEM);
        packet.stream_index = step.stream_or_error;
        packet.pts = static_cast<std::int64_t>(next_ - 1);  // position in the script
        return 0;
    }

    std::size_t calls = 0;
    std::size_t dirty_packets = 0;

private:
    std::vector<Step> script_;
    std::size_t next_ = 0;
};

std::vector<Step> errors(int count, int code)
{
    return std::vector<Step>(static_cast<std::size_t>(count), Step{code});
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the handler was given: positions in the script and stream indices.
struct Seen {
    std::vector<std::int64_t> positions;
    std::vector<int> streams;

    Status operator()(const AVPacket& packet)
    {
        positions.push_back(packet.pts);
        streams.push_back(packet.stream_index);
        return success();
    }
};

TEST(ForEachPacket, hands_on_the_chosen_streams_in_file_order_one_blank_packet_at_a_time)
{
    ScriptedReader reader({{0}, {1}, {0}, {2}, {0}});
    Seen seen;
    const Status done = for_each_packet(
        std::ref(reader), [](int stream) { return stream != 1; }, std::ref(seen));
    ASSERT_TRUE(done.ok()) << done.error().message();
    EXPECT_EQ(seen.positions, (std::vector<std::int64_t>{0, 2, 3, 4}));
    EXPECT_EQ(seen.streams, (std::vector<int>{0, 0, 2, 0}));
    EXPECT_EQ(reader.calls, 6u);  // five packets and the end of the file
    EXPECT_EQ(reader.dirty_packets, 0u);
}

TEST(ForEachPacket, read_errors_are_skipped_until_too_many_come_in_a_row)
{
    const int limit = max_consecutive_read_errors;
    const int eio = AVERROR(EIO);
    struct Case {
        const char* what;
        std::vector<Step> script;
        bool ok;
        std::size_t handled;
    };
    const Case cases[] = {
        {"scattered errors", {{eio}, {0}, {eio}, {eio}, {0}}, true, 2},
        {"one short of the limit, then a packet", errors(limit - 1, eio) + std::vector<Step>{{0}},
         true, 1},
        // A packet in between resets the count.
        {"two runs just under the limit",
         errors(limit - 1, eio) + std::vector<Step>{{0}} + errors(limit - 1, eio), true, 1},
        // Packets before the failure have been handed on already.
        {"the limit reached", std::vector<Step>{{0}} + errors(limit, eio) + std::vector<Step>{{0}},
         false, 1},
    };
    for (const auto& c : cases) {
        ScriptedReader reader(c.script);
        Seen seen;
        const Status done = for_each_packet(
            std::ref(reader), [](int) { return true; }, std::ref(seen));
        EXPECT_EQ(done.ok(), c.ok) << c.what;
        EXPECT_EQ(seen.positions.size(), c.handled) << c.what;
        EXPECT_EQ(reader.dirty_packets, 0u) << c.what;
    }
}

TEST(ForEachPacket, gives_up_with_the_last_error_after_the_limit)
{
    // EAGAIN that never ends is bounded like any other error.
    ScriptedReader reader(errors(max_consecutive_read_errors - 1, AVERROR(EAGAIN)) +
                          std::vector<Step>{{AVERROR_INVALIDDATA}} + std::vector<Step>{{0}});
    Seen seen;
    const Status done = for_each_packet(
        std::ref(reader), [](int) { return true; }, std::ref(seen));
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message(), av::error_text(AVERROR_INVALIDDATA));
    EXPECT_TRUE(done.error().causes().empty());
    EXPECT_EQ(reader.calls, static_cast<std::size_t>(max_consecutive_read_errors));
    EXPECT_TRUE(seen.positions.empty());
}

TEST(ForEachPacket, the_first_handler_error_stops_reading_and_comes_back_unchanged)
{
    ScriptedReader reader({{0}, {0}, {0}, {0}});
    int handled = 0;
    const Status done = for_each_packet(
        std::ref(reader), [](int) { return true; },
        [&](const AVPacket&) -> Status {
            if (++handled == 2)
                return Error("muxer full", {"disk"});
            return success();
        });
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message(), "muxer full");
    EXPECT_EQ(done.error().causes(), std::vector<std::string>{"disk"});
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(reader.calls, 2u);  // nothing is read after the failure
}

// A real demuxer on an I/O context whose every read fails: av_read_frame
// keeps reporting the I/O error and never reaches the end of the file.
int failing_read(void* opaque, std::uint8_t*, int)
{
    ++*static_cast<int*>(opaque);
    return AVERROR(EIO);
}

struct IoContextFree {
    void operator()(AVIOContext* io) const noexcept
    {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

TEST(ForEachPacket, a_demuxer_whose_reads_always_fail_ends_with_the_read_error)
{
    int reads = 0;
    constexpr int buffer_size = 4096;
    auto* buffer = static_cast<unsigned char*>(av_malloc(buffer_size));
    ASSERT_NE(buffer, nullptr);
    std::unique_ptr<AVIOContext, IoContextFree> io(
        avio_alloc_context(buffer, buffer_size, 0, &reads, failing_read, nullptr, nullptr));
    if (!io)
        av_free(buffer);
    ASSERT_TRUE(io);

    AVFormatContext* opened = avformat_alloc_context();
    ASSERT_NE(opened, nullptr);
    opened->pb = io.get();
    // A forced raw format reads nothing while opening, so the failures start
    // with the first packet.
    ASSERT_GE(avformat_open_input(&opened, nullptr, av_find_input_format("h264"), nullptr), 0);
    const av::InputFormatPtr input(opened);  // closed before `io` is freed

    int handled = 0;
    const Status done = for_each_packet(
        demuxer_packets(*input), [](int) { return true; },
        [&](const AVPacket&) {
            ++handled;
            return success();
        });
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message(), av::error_text(AVERROR(EIO)));
    EXPECT_EQ(handled, 0);
    EXPECT_GE(reads, 1);
}

}  // namespace
}  // namespace vantor::pipeline
