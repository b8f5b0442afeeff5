/*
 * Encodes small generated pictures with the real libx264 and libaom encoders, writes real files
 * and checks them by demuxing and decoding them again. The usual path is settings_for, open_ready,
 * submit_frames or submit_frame, finish, then read_back, and the order matters because frames need
 * a written header and the file is complete only after finish. The audio test feeds the encoder
 * from a decoded clip and passes its sound packets along between the frames. Other tests look at
 * the raw bytes for box order and repeatability, or at the errors of a failed open and of calls
 * made in the wrong state.
 */
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "av/handles.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "video/encoder/encoder_options.hpp"
#include "video/encoder/test_pictures.hpp"
#include "video/encoder/video_encoder.hpp"

namespace vantor::video {
namespace {

using ::testing::HasSubstr;

// This context comes from avformat_alloc_context and never opens a file, so freeing it is enough.
// Inputs opened from a file are held by av::InputFormatPtr instead.
struct FormatContextFree {
    void operator()(AVFormatContext* f) const noexcept { avformat_free_context(f); }
};
// A stand-in input with no streams, for runs that copy no audio.
std::unique_ptr<AVFormatContext, FormatContextFree> no_streams()
{
    // The context has zero streams, so the encoder finds nothing to carry over.
    return std::unique_ptr<AVFormatContext, FormatContextFree>(avformat_alloc_context());
}

// Baseline settings that the tests adjust one field at a time before opening.
EncoderSettings settings_for(const std::filesystem::path& output, const std::string& encoder,
                             std::uint32_t width = 64, std::uint32_t height = 64)
{
    // With keyint and epsilon at 0 no key-frame policy applies, and the summary says keyint=auto.
    // At 25 fps in a 1/25 time base one frame is exactly one tick, so tests can use the frame
    // number as its timestamp.
    return EncoderSettings{
        .output_path = output.string(),
        .output_name = {},
        .encoder_name = encoder,
        .crf = encoder == "libx264" ? 23.0 : 35.0,
        .keyint = 0.0f,
        .epsilon = 0.0f,
        .kmax = 300,
        .width = width,
        .height = height,
        .frame_rate_num = 25,
        .frame_rate_den = 1,
        .input_time_base = AVRational{1, 25},
        .source = {},
    };
}

// A pattern whose luma changes with t, so consecutive frames differ.
av::FramePtr moving_picture(int width, int height, int t)
{
    // Only luma is written again; chroma keeps the still pattern. At t = 0 the luma equals the
    // pattern too. Values wrap at 256: x 63, y 63, t 5 gives 655, stored as 143.
    av::FramePtr frame = patterned_yuv420p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame->data[0][y * frame->linesize[0] + x] =
                static_cast<std::uint8_t>(x * 3 + y * 7 + t * 5);
    return frame;
}

// One region per 16x16 cell of a width x height picture, all with the
// offset num/1000.
std::vector<AVRegionOfInterest> uniform_regions(int width, int height, int num)
{
    // Cells at the right and bottom edges are cut to the picture, so no region reaches outside it:
    // at height 40 the last row of cells spans 32 to 40. A 64x64 picture gives 16 regions.
    // self_size has to be set because libavutil uses it as the stride through the array.
    std::vector<AVRegionOfInterest> regions;
    for (int top = 0; top < height; top += 16)
        for (int left = 0; left < width; left += 16)
            regions.push_back(AVRegionOfInterest{
                .self_size = sizeof(AVRegionOfInterest),
                .top = top,
                .bottom = std::min(top + 16, height),
                .left = left,
                .right = std::min(left + 16, width),
                .qoffset = AVRational{num, 1000},
            });
    return regions;
}

// Opens the output and writes its header, ready for frames.
Result<VideoEncoder> open_ready(const EncoderSettings& settings, const AVFormatContext& input)
{
    // A failed open and a failed header both come back as an error in the one result, so tests
    // check a single value. The header error is moved out, and the half-opened encoder is dropped
    // on return.
    auto opened = VideoEncoder::open(settings, input);
    if (opened.ok()) {
        if (auto header = opened.value().write_header(); !header.ok())
            return std::move(header).error();
    }
    return opened;
}

// Submits `count` moving frames with pts 0, 1, 2, ...; every frame but the
// first carries regions, the frames in `keys` are forced key frames.
void submit_frames(VideoEncoder& encoder, int width, int height, int count,
                   const std::set<int>& keys = {})
{
    // Kept outside the loop because the guidance merely points into this vector. 200 stands for an
    // offset of 200/1000 = 0.2.
    const std::vector<AVRegionOfInterest> regions = uniform_regions(width, height, 200);
    for (int i = 0; i < count; ++i) {
        av::FramePtr frame = moving_picture(width, height, i);
        frame->pts = i;
        // The first frame gets an empty span, so a run mixes frames with and without regions.
        const FrameGuidance guidance{
            .regions = i > 0 ? std::span<const AVRegionOfInterest>(regions)
                             : std::span<const AVRegionOfInterest>(),
            .key_frame = keys.count(i) > 0,
        };
        const Status submitted = encoder.submit_frame(*frame, guidance);
        // A fatal assertion leaves just this helper. The calling test carries on, and its later
        // checks then fail as well.
        ASSERT_TRUE(submitted.ok()) << submitted.error().message();
    }
}

// What a written file holds, read back with libavformat and libavcodec.
struct ReadBack {
    int width = 0;
    int height = 0;
    int decoded_frames = 0;
    int video_extradata_size = 0;
    // Sum of the packet sizes, without container overhead, which makes it usable for comparing
    // compression.
    std::int64_t video_bytes = 0;
    std::vector<std::int64_t> video_pts;  // in the stream's time base, file order
    std::set<std::int64_t> key_pts;       // pts of packets flagged key
    AVRational video_time_base{0, 1};
    // Stays -1 when neither the stream nor the container states a duration.
    std::int64_t video_duration_ms = -1;      // the container's figure for the stream
    // Held as strings so that whole packets compare byte for byte with ==.
    std::vector<std::string> audio_payloads;  // in file order
    std::vector<std::int64_t> audio_pts;
    AVRational audio_time_base{0, 1};

    // Display-order indices of the key frames.
    std::vector<int> key_frame_indices() const
    {
        // Packets lie in decoding order, which differs from display order once frames are
        // reordered. With pts 0, 160, 80 in the file and keys at 0 and 160, sorting gives 0, 80,
        // 160 and the result is 0 and 2.
        std::vector<std::int64_t> sorted = video_pts;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int> out;
        for (std::size_t i = 0; i < sorted.size(); ++i)
            if (key_pts.count(sorted[i]) != 0)
                out.push_back(static_cast<int>(i));
        return out;
    }
};

// Failures to open are recorded with ADD_FAILURE and an early return, since the fatal ASSERT
// macros cannot be used in a function that returns a value. The caller then sees the default
// values.
ReadBack read_back(const std::filesystem::path& path)
{
    ReadBack out;
    AVFormatContext* raw = nullptr;
    // On failure libavformat leaves no context behind, so ownership is taken after this check.
    if (avformat_open_input(&raw, path.string().c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return out;
    }
    av::InputFormatPtr input(raw);
    // Probing fills in stream details that some containers leave out of their header, and it has
    // to come before the streams are chosen.
    EXPECT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) {
        ADD_FAILURE() << "no video stream in " << path;
        return out;
    }
    // Borrowed from the input, which has to outlive each use of it.
    const AVCodecParameters* par = input->streams[video]->codecpar;
    out.video_extradata_size = par->extradata_size;
    out.video_time_base = input->streams[video]->time_base;
    // The stream's own duration is preferred. The fallback is the container's, counted in
    // microseconds, so the two need different source time bases to reach milliseconds.
    if (input->streams[video]->duration != AV_NOPTS_VALUE)
        out.video_duration_ms =
            av_rescale_q(input->streams[video]->duration, out.video_time_base, AVRational{1, 1000});
    else if (input->duration != AV_NOPTS_VALUE)
        out.video_duration_ms = av_rescale_q(input->duration, AV_TIME_BASE_Q, AVRational{1, 1000});
    // The stream parameters have to be copied in before the decoder is opened, because they bring
    // the parameter sets kept in the header.
    av::CodecContextPtr decoder(avcodec_alloc_context3(avcodec_find_decoder(par->codec_id)));
    EXPECT_GE(avcodec_parameters_to_context(decoder.get(), par), 0);
    EXPECT_GE(avcodec_open2(decoder.get(), nullptr, nullptr), 0);

    av::PacketPtr packet = av::make_packet();
    av::FramePtr frame = av::make_frame();
    // Takes out all frames that are ready. The loop ends on any negative code, be it a need for
    // more input or the end of the stream. Width and height are those of the last frame decoded.
    const auto receive_all = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            ++out.decoded_frames;
            out.width = frame->width;
            out.height = frame->height;
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        const AVStream* stream = input->streams[packet->stream_index];
        // Packets of the video stream are measured and decoded, sound packets are kept as raw
        // bytes, and other kinds are skipped.
        if (packet->stream_index == video) {
            out.video_pts.push_back(packet->pts);
            out.video_bytes += packet->size;
            if ((packet->flags & AV_PKT_FLAG_KEY) != 0)
                out.key_pts.insert(packet->pts);
            // The decoder is emptied after each packet, so it has room for the next one.
            EXPECT_GE(avcodec_send_packet(decoder.get(), packet.get()), 0);
            receive_all();
        } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            // The bytes are copied here because the packet's buffer is released at the end of the
            // loop body.
            out.audio_payloads.emplace_back(reinterpret_cast<const char*>(packet->data),
                                            static_cast<std::size_t>(packet->size));
            out.audio_pts.push_back(packet->pts);
            out.audio_time_base = stream->time_base;
        }
        // The same packet object is filled on each pass, so its old reference is dropped first.
        av_packet_unref(packet.get());
    }
    // A null packet starts draining. Frames held back for reordering come out only now, and
    // without this step the decoded count could fall short.
    avcodec_send_packet(decoder.get(), nullptr);
    receive_all();
    return out;
}

// Every forced frame is a key frame, and no other frame is one. libaom also
// turns the frame right after each forced key frame into a key frame (seen
// with libaom 3.6 through FFmpeg 5.1, whatever the key-frame distances), so
// for it that frame may be a key frame too.
void expect_key_frames(const std::vector<int>& keys, const std::vector<int>& forced,
                       bool allow_following)
{
    // First direction: nothing forced may be missing from the key frames.
    for (const int f : forced)
        EXPECT_TRUE(std::find(keys.begin(), keys.end(), f) != keys.end())
            << "forced frame " << f << " is not a key frame";
    // Second direction: nothing else may be a key frame. With 0 and 4 forced and following frames
    // allowed, 0, 1, 4, 5 passes, while a key frame at 2 fails.
    for (const int k : keys) {
        const bool is_forced = std::find(forced.begin(), forced.end(), k) != forced.end();
        const bool follows =
            allow_following && std::find(forced.begin(), forced.end(), k - 1) != forced.end();
        EXPECT_TRUE(is_forced || follows) << "frame " << k << " is an unexpected key frame";
    }
}

// Large enough for libaom's full 2x2 tile layout.
constexpr std::uint32_t kAv1Px = 96;

// Gives each test its own temporary directory, so equal file names in different tests do not meet.
class VideoEncoderMedia : public ::testing::Test {
protected:
    // The log level is global to the process. It is set to errors so that encoder banners and
    // statistics do not flood the test output.
    void SetUp() override { av_log_set_level(AV_LOG_ERROR); }
    test::TempDir dir;
};

TEST_F(VideoEncoderMedia, encodes_every_frame_at_the_opened_size)
{
    struct Case {
        const char* encoder;
        const char* file;
        std::uint32_t px;
    };
    // libx264 runs in both containers and libaom in Matroska, with the larger picture because a
    // side of 64 would give one tile.
    for (const Case& c : {Case{"libx264", "out.mp4", 64}, Case{"libx264", "out.mkv", 64},
                          Case{"libaom-av1", "out.mkv", kAv1Px}}) {
        SCOPED_TRACE(std::string(c.encoder) + " " + c.file);
        const auto path = dir / c.file;
        // Declared before the encoder, so it is destroyed after it.
        const auto input = no_streams();
        auto opened = open_ready(settings_for(path, c.encoder, c.px, c.px), *input);
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        VideoEncoder& encoder = opened.value();
        // The encoder works in the input's time base of 1/25, which makes one frame one tick.
        EXPECT_EQ(encoder.encoder_time_base().num, 1);
        EXPECT_EQ(encoder.encoder_time_base().den, 25);
        EXPECT_EQ(encoder.frame_step(), 1);
        submit_frames(encoder, static_cast<int>(c.px), static_cast<int>(c.px), 6);
        EXPECT_EQ(encoder.frames_submitted(), 6u);
        // Finishing drains the frames the encoder still holds and writes the trailer, so the file
        // is read back after this point.
        const Status finished = encoder.finish();
        ASSERT_TRUE(finished.ok()) << finished.error().message();
        // The summary stays usable after finish. The expected crf is an integer because 23.0 is
        // reported as 23.
        EXPECT_EQ(encoder_line(encoder.summary()),
                  fmt::format("Encoder: {} {}x{}, crf={}, keyint=auto, time_base=1/25", c.encoder,
                              c.px, c.px, std::string(c.encoder) == "libx264" ? 23 : 35));
        // Draining delayed frames must not count them a second time.
        EXPECT_EQ(encoder.frames_submitted(), 6u);

        const ReadBack back = read_back(path);
        EXPECT_EQ(back.decoded_frames, 6);
        EXPECT_EQ(back.video_pts.size(), 6u);
        EXPECT_EQ(back.width, static_cast<int>(c.px));
        EXPECT_EQ(back.height, static_cast<int>(c.px));
        // Both containers want the parameter sets in the header.
        EXPECT_GT(back.video_extradata_size, 0);
        EXPECT_TRUE(back.audio_payloads.empty());
    }
}

TEST_F(VideoEncoderMedia, forced_frames_become_key_frames)
{
    // With epsilon on, the encoder's own scene-cut key frames are off: only
    // the frames the caller forces (0 and 4) are key frames.
    for (const char* name : {"libx264", "libaom-av1"}) {
        SCOPED_TRACE(name);
        // Both the picture size and the tolerance further down depend on the encoder name.
        const int px = std::string(name) == "libx264" ? 64 : static_cast<int>(kAv1Px);
        const auto path = dir / fmt::format("forced-{}.mkv", name);
        EncoderSettings settings = settings_for(path, name, px, px);
        // Epsilon 2.0 selects the policy in which the caller names the key frames, with kmax 300
        // as a cap that nine frames never reach. The 2 seconds of keyint would otherwise mean a
        // fixed distance of 50 frames.
        settings.epsilon = 2.0f;
        settings.keyint = 2.0f;  // the epsilon row wins over it
        const auto input = no_streams();
        auto opened = open_ready(settings, *input);
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        submit_frames(opened.value(), px, px, 9, {0, 4});
        const Status finished = opened.value().finish();
        ASSERT_TRUE(finished.ok()) << finished.error().message();
        // Confirms the policy in force, so a pass cannot come from the fixed interval.
        EXPECT_THAT(encoder_line(opened.value().summary()),
                    HasSubstr("Alg1 epsilon=2.00 kmax=300f"));

        const ReadBack back = read_back(path);
        EXPECT_EQ(back.decoded_frames, 9);
        // The tolerance for a key frame right after a forced one applies to libaom alone.
        expect_key_frames(back.key_frame_indices(), {0, 4}, std::string(name) == "libaom-av1");
    }
}

// The key-frame rows reach libaom through the codec context: a fixed interval
// pins the distance, and with scene-change control the cap holds.
TEST_F(VideoEncoderMedia, av1_key_frame_spacing_follows_the_interval_and_the_cap)
{
    // keys_forced goes into the encoder, while keys is what must be found in the file.
    struct Case {
        const char* label;
        float keyint_s;
        float epsilon;
        std::uint32_t kmax;
        std::set<int> keys_forced;  // the frames the caller forces
        std::vector<int> keys;      // forced or fixed
        bool allow_following;
    };
    // With 12 frames, 0.2 s at 25 fps is 5 frames, so keys fall on 0, 5 and 10 with none forced.
    // In the second row the caller forces each fourth frame, in step with a cap of 4, so the
    // encoder has no reason to add one for the distance.
    const std::vector<Case> cases = {
        {"keyint 0.2 s = 5 frames", 0.2f, 0.0f, 300, {}, {0, 5, 10}, false},
        {"epsilon with kmax 4, forced by the cap", 0.0f, 1.5f, 4, {0, 4, 8}, {0, 4, 8}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both rows write the same file. The earlier encoder is destroyed at the end of its pass,
        // and the new output replaces the old one.
        const auto path = dir / "spacing.mkv";
        EncoderSettings settings = settings_for(path, "libaom-av1", kAv1Px, kAv1Px);
        settings.keyint = c.keyint_s;
        settings.epsilon = c.epsilon;
        settings.kmax = c.kmax;
        const auto input = no_streams();
        auto opened = open_ready(settings, *input);
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        submit_frames(opened.value(), kAv1Px, kAv1Px, 12, c.keys_forced);
        const Status finished = opened.value().finish();
        ASSERT_TRUE(finished.ok()) << finished.error().message();
        const ReadBack back = read_back(path);
        EXPECT_EQ(back.decoded_frames, 12);
        expect_key_frames(back.key_frame_indices(), c.keys, c.allow_following);
    }
}

// Reads the whole file as raw bytes. The stream buffer iterators skip no whitespace, and a file
// that cannot be opened gives an empty string.
std::string file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The four-letter types of an ISO media file's top-level boxes, in file order.
std::vector<std::string> top_level_boxes(const std::string& bytes)
{
    // Walks from box to box by the size each one states, without going into nested boxes.
    std::vector<std::string> types;
    std::size_t at = 0;
    // A box header takes 8 bytes, 4 of size and 4 of type. A shorter rest ends the walk.
    while (at + 8 <= bytes.size()) {
        // Sizes are big-endian: the bytes 00 00 00 20 give 32. The cast to unsigned char keeps
        // bytes from 0x80 up from being sign-extended into the sum.
        std::uint64_t size = 0;
        for (std::size_t i = 0; i < 4; ++i)
            size = (size << 8) | static_cast<unsigned char>(bytes[at + i]);
        // Recorded before the size is judged, so a last box that runs to the end of the file is
        // still listed.
        types.push_back(bytes.substr(at + 4, 4));
        if (size == 1 && at + 16 <= bytes.size()) {  // 64-bit size follows the type
            size = 0;
            for (std::size_t i = 8; i < 16; ++i)
                size = (size << 8) | static_cast<unsigned char>(bytes[at + i]);
        }
        // A size below the header length cannot move the walk past this box, and with 0 the loop
        // would never end.
        if (size < 8)  // 0 = to the end of the file
            break;
        at += size;
    }
    return types;
}

// The same frames, settings and thread count give the same file, for both
// encoders; the count is the one the opened encoder runs with.
TEST_F(VideoEncoderMedia, a_fixed_thread_count_reaches_the_encoder_and_repeats_its_bytes)
{
    for (const char* name : {"libx264", "libaom-av1"}) {
        SCOPED_TRACE(name);
        const bool x264 = std::string(name) == "libx264";
        const std::uint32_t px = x264 ? 64 : kAv1Px;
        // One whole file per run, kept in memory for the comparison after both runs.
        std::string outputs[2];
        for (int run = 0; run < 2; ++run) {
            // The run number is part of the name, so the two runs never share a file.
            const auto path = dir / fmt::format("threads-{}-{}.mp4", name, run);
            EncoderSettings settings = settings_for(path, name, px, px);
            settings.threads = 2;
            const auto input = no_streams();
            auto opened = open_ready(settings, *input);
            ASSERT_TRUE(opened.ok()) << opened.error().message();
            // Shows that the setting got as far as the codec context, before any output is
            // compared.
            EXPECT_EQ(opened.value().encoder_threads(), 2);
            submit_frames(opened.value(), static_cast<int>(px), static_cast<int>(px), 10);
            const Status finished = opened.value().finish();
            ASSERT_TRUE(finished.ok()) << finished.error().message();
            outputs[run] = file_bytes(path);
        }
        // Two empty files would count as equal, so the content is checked first.
        ASSERT_FALSE(outputs[0].empty());
        // Written as a boolean check so that a mismatch prints this sentence and not two complete
        // binary files.
        EXPECT_TRUE(outputs[0] == outputs[1]) << "two runs with 2 threads differ";
        // x264 records its settings in the stream: the count reached x264 itself.
        if (x264) {
            // The spaces around the text matter: the leading one keeps lookahead_threads=2 from
            // matching, the trailing one keeps out counts such as 20.
            EXPECT_THAT(outputs[0], HasSubstr(" threads=2 "));
        }
    }

    // Without a count each encoder picks its own, one per core.
    const auto input = no_streams();
    auto automatic =
        open_ready(settings_for(dir / "auto.mkv", "libaom-av1", kAv1Px, kAv1Px), *input);
    ASSERT_TRUE(automatic.ok()) << automatic.error().message();
    // The reported count is the request for an automatic choice, 0, not the number of threads
    // picked.
    EXPECT_EQ(automatic.value().encoder_threads(), 0);
}

// Also when the file is written under another name (a temporary beside the
// output): the container comes from the output's name, and moving the index
// rewrites the file actually written.
TEST_F(VideoEncoderMedia, mp4_and_mov_files_have_their_index_before_the_media)
{
    // The last name ends in .part, which tells no container, so that case has to rely on
    // output_name.
    for (const char* file : {"web.mp4", "web.mov", "web.m4v", ".web.mp4.Ab3xY9.part"}) {
        SCOPED_TRACE(file);
        const auto path = dir / file;
        const auto input = no_streams();
        EncoderSettings settings = settings_for(path, "libx264");
        // Only the name is borrowed from web.mp4. The bytes still go to output_path, which is the
        // file examined below.
        if (path.extension() == ".part")
            settings.output_name = (dir / "web.mp4").string();
        auto opened = open_ready(settings, *input);
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        submit_frames(opened.value(), 64, 64, 5);
        const Status finished = opened.value().finish();
        ASSERT_TRUE(finished.ok()) << finished.error().message();

        // moov holds the index and mdat the media. With the index in front, a player can start
        // before it has the whole file.
        const std::vector<std::string> boxes = top_level_boxes(file_bytes(path));
        const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
        const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
        // Both must exist before the positions are compared, since a missing box would give the
        // end position and could make the order look right.
        ASSERT_NE(moov, boxes.end());
        ASSERT_NE(mdat, boxes.end());
        EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin()) << ::testing::PrintToString(boxes);
        // Moving the index kept every frame playable.
        EXPECT_EQ(read_back(path).decoded_frames, 5);
    }
}

TEST_F(VideoEncoderMedia, copies_every_audio_packet_between_the_video_frames)
{
    // A short clip, 10 frames of 64x48 with sound, acts as the input. Its video is decoded and
    // encoded again, and its sound packets are handed over undecoded.
    const auto clip = test::h264_clip_with_audio(64, 48, 10);
    AVFormatContext* raw = nullptr;
    ASSERT_EQ(avformat_open_input(&raw, clip.string().c_str(), nullptr, nullptr), 0);
    const av::InputFormatPtr input(raw);
    ASSERT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    ASSERT_GE(video, 0);
    ASSERT_GE(audio, 0);
    const AVStream* video_stream = input->streams[video];
    const AVStream* audio_stream = input->streams[audio];
    // submit_frame takes decoded pictures, so the test does the decoding that a caller would do.
    av::CodecContextPtr decoder(
        avcodec_alloc_context3(avcodec_find_decoder(video_stream->codecpar->codec_id)));
    ASSERT_GE(avcodec_parameters_to_context(decoder.get(), video_stream->codecpar), 0);
    ASSERT_GE(avcodec_open2(decoder.get(), nullptr, nullptr), 0);

    const auto path = dir / "with-audio.mp4";
    EncoderSettings settings = settings_for(path, "libx264", 64, 48);
    // The decoded frames keep timestamps in the clip's own time base, so the encoder must be given
    // that base and rate instead of the 25 fps defaults. Otherwise picture and sound would drift
    // apart.
    settings.frame_rate_num = static_cast<std::uint32_t>(video_stream->avg_frame_rate.num);
    settings.frame_rate_den = static_cast<std::uint32_t>(video_stream->avg_frame_rate.den);
    settings.input_time_base = video_stream->time_base;
    // Marks the stream that is encoded anew, so it is not carried over as a copy as well.
    settings.input_video_index = video;
    auto opened = open_ready(settings, *input);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    VideoEncoder& encoder = opened.value();
    // Fatal, because the next lines read element 0. Output index 1 leaves 0 to the encoded video.
    ASSERT_EQ(encoder.carried_streams().size(), 1u);
    EXPECT_EQ(encoder.carried_streams()[0].input_index, static_cast<std::uint64_t>(audio));
    EXPECT_EQ(encoder.carried_streams()[0].output_index, 1u);
    EXPECT_TRUE(encoder.carries_stream(audio));
    EXPECT_FALSE(encoder.carries_stream(video));
    // A negative index is answered with false and not used to look anything up.
    EXPECT_FALSE(encoder.carries_stream(-1));

    std::vector<std::string> input_payloads;
    // Times are kept in seconds because the output's audio time base need not match the input's.
    std::vector<double> input_seconds;
    av::PacketPtr packet = av::make_packet();
    av::FramePtr frame = av::make_frame();
    // Passes on each picture the decoder has ready, without guidance, so the encoder places the
    // key frames itself.
    const auto submit_decoded = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            const Status submitted = encoder.submit_frame(*frame);
            EXPECT_TRUE(submitted.ok()) << submitted.error().message();
            av_frame_unref(frame.get());
        }
    };
    // Packets are handled in file order, which interleaves sound with video as a real run would.
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == video) {
            ASSERT_GE(avcodec_send_packet(decoder.get(), packet.get()), 0);
            submit_decoded();
            // Not a carried stream: ignored.
            EXPECT_TRUE(encoder.write_carried_packet(*packet).ok());
        } else if (packet->stream_index == audio) {
            // Copied before the packet goes to the encoder, so the later comparison rests on the
            // original bytes.
            input_payloads.emplace_back(reinterpret_cast<const char*>(packet->data),
                                        static_cast<std::size_t>(packet->size));
            input_seconds.push_back(static_cast<double>(packet->pts) *
                                    av_q2d(audio_stream->time_base));
            // The muxer needs its own timestamps and stream index, so the call must do that work
            // on a reference of its own. These saved values reveal any change to the caller's
            // packet.
            const std::int64_t pts = packet->pts;
            const std::uint8_t* data = packet->data;
            const Status written = encoder.write_carried_packet(*packet);
            ASSERT_TRUE(written.ok()) << written.error().message();
            // The caller's packet is left as it was.
            EXPECT_EQ(packet->pts, pts);
            EXPECT_EQ(packet->data, data);
            EXPECT_EQ(packet->stream_index, audio);
        }
        av_packet_unref(packet.get());
    }
    // Drains the decoder. This has to come before finish, because frames submitted afterwards are
    // refused and the last pictures would be lost.
    ASSERT_GE(avcodec_send_packet(decoder.get(), nullptr), 0);
    submit_decoded();
    const Status finished = encoder.finish();
    ASSERT_TRUE(finished.ok()) << finished.error().message();
    EXPECT_EQ(encoder.carried_streams()[0].codec_name, "AAC");
    EXPECT_EQ(encoder.frames_submitted(), 10u);

    const ReadBack back = read_back(path);
    EXPECT_EQ(back.decoded_frames, 10);
    // Without this, two empty lists would compare equal and prove nothing.
    ASSERT_FALSE(input_payloads.empty());
    EXPECT_EQ(back.audio_payloads, input_payloads);
    // Fatal, since the loop below uses one index for both lists.
    ASSERT_EQ(back.audio_pts.size(), input_seconds.size());
    // A millisecond of tolerance absorbs the rounding between the two time bases.
    for (std::size_t i = 0; i < input_seconds.size(); ++i)
        EXPECT_NEAR(static_cast<double>(back.audio_pts[i]) * av_q2d(back.audio_time_base),
                    input_seconds[i], 1e-3)
            << "audio packet " << i;
}

TEST_F(VideoEncoderMedia, frame_timestamps_and_durations_reach_the_output)
{
    // The rate denominator stays at 1 from the defaults, so rate_num alone is the frame rate.
    struct Case {
        const char* label;
        AVRational time_base;
        std::uint32_t rate_num;
        std::int64_t pts_step;  // 0: frames come without timestamps
        std::vector<std::int64_t> expected_ms;
        std::int64_t expected_duration_ms;  // six frames, the last one included
    };
    // In the first row 512 ticks of 1/15360 are 33.33 ms, so the times round to 33, 67, 100 and
    // six frames last 200 ms. In the second one tick is 40 ms, which puts the sixth frame at 200
    // and the end at 240.
    const std::vector<Case> cases = {
        {"1/15360 at 30 fps", {1, 15360}, 30, 512, {0, 33, 67, 100, 133, 167}, 200},
        {"no timestamps, 1/25", {1, 25}, 25, 0, {0, 40, 80, 120, 160, 200}, 240},
    };
    for (const Case& c : cases) {
        // Matroska keeps times in milliseconds and MP4 in a finer scale, so both are brought to
        // milliseconds before they are compared.
        for (const char* file : {"timestamps.mkv", "timestamps.mp4"}) {
            SCOPED_TRACE(std::string(c.label) + " " + file);
            const auto path = dir / file;
            EncoderSettings settings = settings_for(path, "libx264");
            settings.input_time_base = c.time_base;
            settings.frame_rate_num = c.rate_num;
            const auto input = no_streams();
            auto opened = open_ready(settings, *input);
            ASSERT_TRUE(opened.ok()) << opened.error().message();
            for (int i = 0; i < 6; ++i) {
                av::FramePtr frame = moving_picture(64, 64, i);
                // Frames without a timestamp are numbered by the encoder's clock, here one tick
                // apart.
                frame->pts = c.pts_step == 0 ? AV_NOPTS_VALUE : i * c.pts_step;
                ASSERT_TRUE(opened.value().submit_frame(*frame).ok());
            }
            ASSERT_TRUE(opened.value().finish().ok());
            const ReadBack back = read_back(path);
            std::vector<std::int64_t> pts_ms;
            for (const std::int64_t pts : back.video_pts)
                pts_ms.push_back(av_rescale_q(pts, back.video_time_base, AVRational{1, 1000}));
            // The file holds decoding order, while the expected list is in display order.
            std::sort(pts_ms.begin(), pts_ms.end());
            EXPECT_EQ(pts_ms, c.expected_ms);
            // libx264 leaves packet durations out; each packet is given one
            // frame, so the stream ends one frame after the last timestamp.
            EXPECT_EQ(back.video_duration_ms, c.expected_duration_ms);
        }
    }
}

TEST_F(VideoEncoderMedia, region_offsets_reach_libx264_even_from_interlaced_frames)
{
    // Every cell of an all-zero map at strength 1 asks for the coarsest
    // quantiser, so the frames that carry it shrink. The decoded frames are
    // flagged interlaced, which would make the wrapper skip the regions if
    // the flag reached it.
    std::int64_t bytes[2] = {0, 0};
    // The run without maps comes first and sets the size to compare with. Both runs get identical
    // pictures and settings.
    for (const bool with_maps : {false, true}) {
        SCOPED_TRACE(with_maps);
        const auto path = dir / "roi.mkv";
        const auto input = no_streams();
        auto opened = open_ready(settings_for(path, "libx264"), *input);
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        // 1000/1000 is an offset of 1, the upper end of the range, applied to all 16 cells.
        const std::vector<AVRegionOfInterest> coarsest = uniform_regions(64, 64, 1000);
        for (int i = 0; i < 6; ++i) {
            // The step of 4 shifts luma by 20 per frame, so each picture leaves real differences
            // to encode and the quantiser has something to act on.
            av::FramePtr frame = moving_picture(64, 64, i * 4);
            frame->pts = i;
            // Set on the frame the caller submits. The smaller size in the second run shows that
            // the regions were still used.
            frame->interlaced_frame = 1;
            frame->top_field_first = 1;
            // Unlike submit_frames, this gives the regions to the first frame too, and it leaves
            // key_frame at its default.
            const Status submitted = opened.value().submit_frame(
                *frame,
                FrameGuidance{.regions = with_maps ? std::span<const AVRegionOfInterest>(coarsest)
                                                   : std::span<const AVRegionOfInterest>()});
            ASSERT_TRUE(submitted.ok()) << submitted.error().message();
        }
        ASSERT_TRUE(opened.value().finish().ok());
        const ReadBack back = read_back(path);
        EXPECT_EQ(back.decoded_frames, 6);
        bytes[with_maps ? 1 : 0] = back.video_bytes;
    }
    // Integer form of less than three quarters: with 10000 bytes without maps, the other run has
    // to stay below 7500. A margin this wide does not hinge on small differences in coding.
    EXPECT_LT(bytes[1] * 4, bytes[0] * 3)
        << "with maps " << bytes[1] << " bytes, without " << bytes[0];
}

TEST_F(VideoEncoderMedia, frames_of_any_layout_or_size_are_encoded_at_the_opened_size)
{
    const auto path = dir / "mixed.mkv";
    const auto input = no_streams();
    auto opened = open_ready(settings_for(path, "libx264", 64, 48), *input);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    // Mixed input for an encoder opened at 64x48: the expected layout, 10 bits, full chroma, a
    // larger picture and packed RGB. Each has to be converted or scaled before it is encoded, as
    // the stream cannot change its format midway.
    std::vector<av::FramePtr> frames;
    frames.push_back(moving_picture(64, 48, 0));
    // Values are in the 10-bit range of 0 to 1023, where 512 is neutral chroma.
    frames.push_back(flat_picture(AV_PIX_FMT_YUV420P10LE, 64, 48, {400, 512, 300}));
    frames.push_back(flat_picture(AV_PIX_FMT_YUV444P, 64, 48, {100, 60, 200}));
    frames.push_back(moving_picture(96, 80, 3));
    frames.push_back(flat_picture(AV_PIX_FMT_RGB24, 64, 48, {10, 200, 30}));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i]->pts = static_cast<std::int64_t>(i);
        const Status submitted = opened.value().submit_frame(*frames[i]);
        // The index in the message tells which of the layouts was refused.
        ASSERT_TRUE(submitted.ok()) << i << ": " << submitted.error().message();
    }
    ASSERT_TRUE(opened.value().finish().ok());
    const ReadBack back = read_back(path);
    EXPECT_EQ(back.decoded_frames, 5);
    // The last picture decoded sets these, and an unscaled frame would also have broken the single
    // stream size.
    EXPECT_EQ(back.width, 64);
    EXPECT_EQ(back.height, 48);
}

TEST_F(VideoEncoderMedia, open_failures_name_the_output_or_the_encoder)
{
    const auto input = no_streams();
    struct Case {
        // message is the full headline of the error, and causes are the details listed under it.
        std::filesystem::path output;
        const char* encoder;
        std::string message;
        std::vector<std::string> causes;  // empty string: any text
    };
    const auto missing_dir = dir / "missing" / "out.mp4";
    const auto unknown_ext = dir / "out.notacontainer";
    const auto empty_file = dir / "nocodec.mp4";
    const auto no_size = dir / "nosize.mkv";
    // The rows fail at successive points: creating the file in a missing directory, choosing a
    // container from an unknown extension, finding the encoder, and opening it. The unknown
    // encoder has an empty cause list because no library call returned an error to quote.
    const std::vector<Case> cases = {
        {missing_dir,
         "libx264",
         "Cannot create output: " + missing_dir.string(),
         {"No such file or directory"}},
        {unknown_ext, "libx264", "Cannot create output: " + unknown_ext.string(), {""}},
        {empty_file,
         "no-such-encoder",
         "Codec not found: no-such-encoder. For AV1, system libaom must be installed.",
         {}},
        // A picture without a size: the encoder refuses to open.
        {no_size, "libx264", "Cannot open encoder libx264", {"Invalid argument"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.string());
        // Only the last row asks for a picture of size zero; the others must fail for their own
        // reason.
        const std::uint32_t px = c.output == no_size ? 0 : 64;
        // open is called directly, as these failures all come before a header could be written.
        auto opened = VideoEncoder::open(settings_for(c.output, c.encoder, px, px), *input);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().message(), c.message);
        // The counts must match before the causes are read by index.
        ASSERT_EQ(opened.error().causes().size(), c.causes.size());
        for (std::size_t i = 0; i < c.causes.size(); ++i) {
            // Also holds for the row whose text is left open: some explanation has to be there.
            EXPECT_FALSE(opened.error().causes()[i].empty());
            if (!c.causes[i].empty()) {
                EXPECT_EQ(opened.error().causes()[i], c.causes[i]);
            }
        }
    }
    // A failed open must not create the missing directory or leave a file with the unknown
    // extension behind.
    EXPECT_FALSE(std::filesystem::exists(missing_dir));
    EXPECT_FALSE(std::filesystem::exists(unknown_ext));
    // The file was created before the encoder was looked up, and stays empty.
    ASSERT_TRUE(std::filesystem::exists(empty_file));
    EXPECT_EQ(std::filesystem::file_size(empty_file), 0u);
}

TEST_F(VideoEncoderMedia, a_run_without_frames_finishes_and_then_takes_nothing_more)
{
    const auto path = dir / "empty.mkv";
    const auto input = no_streams();
    // Opened without the helper, because the state before the header is part of what is tested.
    auto opened = VideoEncoder::open(settings_for(path, "libx264"), *input);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    VideoEncoder& encoder = opened.value();
    // One frame serves for both refused calls, before the header and after the trailer.
    av::FramePtr frame = moving_picture(64, 64, 0);
    av::PacketPtr packet = av::make_packet();

    // Nothing reaches the muxer before the header.
    EXPECT_EQ(encoder.submit_frame(*frame).error().message(),
              "The output header is not written yet");
    // A refused finish must not mark the output as finished, or the header and the real finish
    // below would fail.
    EXPECT_EQ(encoder.finish().error().message(), "The output header is not written yet");
    // The file exists since open, but the refused calls have written nothing to it.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    ASSERT_TRUE(encoder.write_header().ok());
    // The second call is refused without harm, and the run can still be finished.
    EXPECT_EQ(encoder.write_header().error().message(), "The output header is already written");

    // No frames is a valid run: draining an encoder that was given nothing must succeed.
    const Status finished = encoder.finish();
    ASSERT_TRUE(finished.ok()) << finished.error().message();
    EXPECT_GT(std::filesystem::file_size(path), 0u);

    // The trailer is written: the muxer must not be handed anything more.
    EXPECT_EQ(encoder.submit_frame(*frame).error().message(), "The output is already finished");
    // The packet is blank, so the message shows that the finished state is reported before the
    // packet's stream matters.
    EXPECT_EQ(encoder.write_carried_packet(*packet).error().message(),
              "The output is already finished");
    EXPECT_EQ(encoder.finish().error().message(), "The output is already finished");
    // Neither of the refused frames was counted.
    EXPECT_EQ(encoder.frames_submitted(), 0u);
}

}  // namespace
}  // namespace vantor::video
