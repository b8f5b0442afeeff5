// Whole conversions of phone- and camera-like clips made here, compared with
// their sources through ffprobe: the output must be shown as the source was
// (orientation, aspect, colour description, bit depth for HDR, HDR metadata)
// and keep its video/audio start relation.
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/video_enc_params.h>
}

#include "av/handles.hpp"
#include "support/ffprobe_fields.hpp"
#include "support/media_fixtures.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vantor::test {
namespace {

using Fields = ProbeFields;

// What a viewer sees of a file: the first video stream's picture description
// and the start times of its first video and first audio stream.
struct Shown {
    Fields video;                        // field -> value, rotation included
    std::vector<std::string> side_data;  // side data types of the video stream
    double video_start = NAN;
    double audio_start = NAN;
    std::string video_codec;
    std::string profile;
};

const char* const picture_fields[] = {
    "pix_fmt",        "sample_aspect_ratio", "color_range",     "color_space",
    "color_transfer", "color_primaries",     "chroma_location", "rotation"};

Shown shown(const std::filesystem::path& path)
{
    const Fields all = ffprobe_flat(path, {"-show_streams"});
    Shown s;
    for (int index = 0;; ++index) {
        const std::string prefix = "streams.stream." + std::to_string(index) + ".";
        const auto type = all.find(prefix + "codec_type");
        if (type == all.end())
            break;
        const auto start = all.find(prefix + "start_time");
        const double start_time =
            start != all.end() && start->second != "N/A" ? std::stod(start->second) : NAN;
        if (type->second == "audio" && std::isnan(s.audio_start)) {
            s.audio_start = start_time;
        } else if (type->second == "video" && s.video_codec.empty()) {
            s.video_start = start_time;
            s.video_codec = all.at(prefix + "codec_name");
            if (const auto p = all.find(prefix + "profile"); p != all.end())
                s.profile = p->second;
            for (const char* field : picture_fields)
                if (const auto f = all.find(prefix + field); f != all.end())
                    s.video[field] = f->second;
            const std::string side = prefix + "side_data_list.side_data.";
            for (const auto& [key, value] : all) {
                if (key.rfind(side, 0) != 0)
                    continue;
                if (key.ends_with(".side_data_type"))
                    s.side_data.push_back(value);
                else if (key.ends_with(".rotation"))
                    s.video["rotation"] = value;
            }
        }
    }
    return s;
}

struct FidelityCase {
    std::string name;
    std::function<std::filesystem::path()> source;
    std::string output_name;
    std::vector<std::string> options;  // besides input and -o
    Fields changed;                    // fields the output shows differently, by design
    double frame_seconds = 0.04;
};

// Eight frames of a moving test pattern, 96x64 at 25 fps, encoded by `args`.
std::filesystem::path pattern_clip(const std::string& name, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"-f",        "lavfi", "-i", "testsrc2=size=96x64:rate=25",
                                    "-frames:v", "8"};
    all.insert(all.end(), args.begin(), args.end());
    return media_fixture(name, all);
}

// A copy of `base` whose video stream carries a display matrix turning the
// picture by `degrees` (the ffmpeg command writes one only when it copies).
std::filesystem::path rotated(const std::string& name, const std::filesystem::path& base,
                              int degrees)
{
    return media_fixture(name, {"-i", base.string(), "-c", "copy", "-metadata:s:v:0",
                                "rotate=" + std::to_string(degrees)});
}

std::filesystem::path bright_full_range_clip()
{
    // Bright, with the top of the range in use: read as limited range it
    // would clip whites and shift the mean by several percent.
    return pattern_clip("bright_fullrange_96x64.mp4",
                        {"-vf", "lutyuv=y=128+val/2", "-c:v", "libx264", "-preset", "veryfast",
                         "-pix_fmt", "yuvj420p", "-color_range", "pc"});
}

std::filesystem::path hlg_hevc_clip()
{
    // Chroma sited top-left, as in BT.2100; MP4 can only keep that in the bitstream.
    return pattern_clip("hlg_hevc10_topleft_96x64.mp4",
                        {"-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt",
                         "yuv420p10le", "-color_primaries", "bt2020", "-color_trc", "arib-std-b67",
                         "-colorspace", "bt2020nc", "-chroma_sample_location", "topleft"});
}

std::filesystem::path pq_hevc_clip_with_mastering()
{
    // HDR10 metadata as the encoder writes it: SEI in the bitstream only.
    return pattern_clip("pq_hevc10_mastering_96x64.mkv",
                        {"-c:v", "libx265", "-x265-params",
                         "log-level=error:master-display=G(13250,34500)B(7500,3000)R(34000,16000)"
                         "WP(15635,16450)L(10000000,1):max-cll=1000,400",
                         "-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc",
                         "smpte2084", "-colorspace", "bt2020nc"});
}

const std::vector<FidelityCase>& fidelity_cases()
{
    static const std::vector<FidelityCase> cases = {
        {"rotated_full_range_phone_clip",
         [] { return rotated("bright_fullrange_rot90_96x64.mp4", bright_full_range_clip(), 90); },
         "out.mp4",
         {},
         {}},
        {"anamorphic_bt709_clip",
         [] {
             return pattern_clip("anamorphic_bt709_96x64.mp4",
                                 {"-vf", "setsar=4/3", "-c:v", "libx264", "-preset", "veryfast",
                                  "-pix_fmt", "yuv420p", "-color_primaries", "bt709", "-color_trc",
                                  "bt709", "-colorspace", "bt709"});
         },
         "out.mp4",
         {},
         {}},
        {"bt2020_sdr_clip_into_matroska",
         [] {
             return pattern_clip("bt2020_sdr_96x64.mkv",
                                 {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                  "-color_primaries", "bt2020", "-color_trc", "bt2020-10",
                                  "-colorspace", "bt2020nc"});
         },
         "out.mkv",
         {},
         {}},
        {"rotated_hlg_10bit_hevc_phone_clip",
         [] { return rotated("hlg_hevc10_topleft_rot270_96x64.mp4", hlg_hevc_clip(), 270); },
         "out.mp4",
         {},
         {}},
        {"pq_10bit_hevc_with_mastering_metadata_to_av1",
         [] { return pq_hevc_clip_with_mastering(); },
         "out.mkv",
         {"--codec", "AV1"},
         {}},
        {"rgb_source_becomes_limited_bt601",
         [] {
             return pattern_clip("rgb_ffv1_96x64.mkv", {"-c:v", "ffv1", "-pix_fmt", "bgr0"});
         },
         "out.mp4",
         {},
         // The colour primaries and transfer stay as the source said; the
         // chroma siting stays untagged, which H.264 decoders read as left.
         {{"pix_fmt", "yuv420p"},
          {"color_range", "tv"},
          {"color_space", "smpte170m"},
          {"chroma_location", "left"}}},
        {"mpeg4_avi_with_b_frames_and_mp3",
         [] {
             return media_fixture("mpeg4_bf2_mp3_160x120.avi",
                                  {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1",
                                   "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=44100:duration=1", "-c:v",
                                   "mpeg4", "-bf", "2", "-c:a", "libmp3lame"});
         },
         "out.mp4",
         {},
         {}},
    };
    return cases;
}

void PrintTo(const FidelityCase& c, std::ostream* os) { *os << c.name; }

class PictureFidelity : public ::testing::TestWithParam<FidelityCase> {};

TEST_P(PictureFidelity, output_is_shown_as_the_source_was)
{
    const FidelityCase& c = GetParam();
    const auto source = c.source();
    TempDir dir;
    const auto out = dir / c.output_name;
    std::vector<std::string> args = {source.string(), "-o", out.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult r =
        run_cli(args, {.timeout = std::chrono::seconds(300), .working_directory = {}});
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const Shown in = shown(source);
    const Shown got = shown(out);
    for (const char* field : picture_fields) {
        const auto changed = c.changed.find(field);
        const auto source_value = in.video.find(field);
        const std::string want = changed != c.changed.end()       ? changed->second
                                 : source_value != in.video.end() ? source_value->second
                                                                  : "(absent)";
        const auto got_value = got.video.find(field);
        EXPECT_EQ(got_value != got.video.end() ? got_value->second : "(absent)", want) << field;
    }
    for (const std::string& side : in.side_data)
        EXPECT_NE(std::find(got.side_data.begin(), got.side_data.end(), side), got.side_data.end())
            << side;

    // The first video frame keeps its place against the audio (or the file's
    // start when there is no audio), within half a frame.
    ASSERT_FALSE(std::isnan(in.video_start));
    ASSERT_FALSE(std::isnan(got.video_start));
    const double in_offset = in.video_start - (std::isnan(in.audio_start) ? 0.0 : in.audio_start);
    const double got_offset =
        got.video_start - (std::isnan(got.audio_start) ? 0.0 : got.audio_start);
    EXPECT_EQ(std::isnan(in.audio_start), std::isnan(got.audio_start));
    EXPECT_NEAR(got_offset, in_offset, c.frame_seconds / 2);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PictureFidelity, ::testing::ValuesIn(fidelity_cases()),
                         [](const auto& test_info) { return test_info.param.name; });

TEST(PictureFidelity, hdr_metadata_in_the_bitstream_reaches_the_output_stream)
{
    const auto source = pq_hevc_clip_with_mastering();
    TempDir dir;
    const auto out = dir / "out.mkv";
    const ProcessResult r = run_cli({source.string(), "-o", out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Fields f = ffprobe_flat(out, {"-show_streams", "-select_streams", "v:0"});
    // The side data of one type, field -> value; the container picks the order.
    const auto side_data = [&](const std::string& type) {
        const std::string list = "streams.stream.0.side_data_list.side_data.";
        Fields found;
        for (int i = 0; f.count(list + std::to_string(i) + ".side_data_type") != 0; ++i) {
            const std::string prefix = list + std::to_string(i) + ".";
            if (f.at(prefix + "side_data_type") != type)
                continue;
            for (const auto& [key, value] : f)
                if (key.rfind(prefix, 0) == 0)
                    found[key.substr(prefix.size())] = value;
        }
        return found;
    };
    const Fields mastering = side_data("Mastering display metadata");
    EXPECT_EQ(mastering.count("max_luminance") ? mastering.at("max_luminance") : "", "1000/1");
    EXPECT_EQ(mastering.count("red_x") ? mastering.at("red_x") : "", "17/25");
    const Fields light = side_data("Content light level metadata");
    EXPECT_EQ(light.count("max_content") ? light.at("max_content") : "", "1000");
    EXPECT_EQ(light.count("max_average") ? light.at("max_average") : "", "400");
    EXPECT_EQ(f.at("streams.stream.0.pix_fmt"), "yuv420p10le");
    EXPECT_EQ(f.at("streams.stream.0.profile"), "High 10");
}

// Mean of the luma as a viewer gets it: decoded, expanded to full range by
// the file's own range tag, one byte per sample.
double displayed_mean_luma(const std::filesystem::path& path)
{
    const ProcessResult r = run_process(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path.string(), "-vf",
                   "scale=out_range=full,format=gray", "-f", "rawvideo", "-"});
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_FALSE(r.out.empty());
    double sum = 0.0;
    for (const char c : r.out)
        sum += static_cast<unsigned char>(c);
    return r.out.empty() ? 0.0 : sum / static_cast<double>(r.out.size());
}

TEST(PictureFidelity, full_range_source_stays_full_range)
{
    const auto source = bright_full_range_clip();
    TempDir dir;
    const auto out = dir / "out.mp4";
    const ProcessResult r = run_cli({source.string(), "-o", out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const double want = displayed_mean_luma(source);
    ASSERT_GT(want, 150.0);
    EXPECT_NEAR(displayed_mean_luma(out), want, want * 0.01);
}

// The mean quantiser over every macroblock of every frame but the first (which
// never has a map), as the H.264 decoder reports it.
double mean_macroblock_qp(const std::filesystem::path& path)
{
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return 0.0;
    }
    av::InputFormatPtr input(raw);
    EXPECT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    EXPECT_GE(video, 0);
    if (video < 0)
        return 0.0;
    const AVCodecParameters* par = input->streams[video]->codecpar;
    av::CodecContextPtr decoder(avcodec_alloc_context3(avcodec_find_decoder(par->codec_id)));
    EXPECT_GE(avcodec_parameters_to_context(decoder.get(), par), 0);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "export_side_data", "venc_params", 0);
    EXPECT_GE(avcodec_open2(decoder.get(), nullptr, &options), 0);
    av_dict_free(&options);

    double sum = 0.0;
    std::uint64_t blocks = 0;
    int frames = 0;
    av::PacketPtr packet = av::make_packet();
    av::FramePtr frame = av::make_frame();
    const auto receive_all = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            const AVFrameSideData* side =
                av_frame_get_side_data(frame.get(), AV_FRAME_DATA_VIDEO_ENC_PARAMS);
            if (frames++ > 0 && side != nullptr) {
                const auto* params = reinterpret_cast<const AVVideoEncParams*>(side->data);
                for (unsigned i = 0; i < params->nb_blocks; ++i) {
                    sum += params->qp +
                           av_video_enc_params_block(const_cast<AVVideoEncParams*>(params), i)
                               ->delta_qp;
                    ++blocks;
                }
            }
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == video) {
            EXPECT_GE(avcodec_send_packet(decoder.get(), packet.get()), 0);
            receive_all();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder.get(), nullptr);
    receive_all();
    EXPECT_GT(blocks, 0u);
    return blocks == 0 ? 0.0 : sum / static_cast<double>(blocks);
}

TEST(PictureFidelity, region_offsets_reach_libx264_for_10_bit_frames)
{
    // Offsets of strength 0 are all zero. At full strength the mostly calm
    // test pattern gets coarser offsets nearly everywhere, which raises the
    // quantiser of the macroblocks: the offsets reached the encoder.
    const auto source = hlg_hevc_clip();
    TempDir dir;
    const auto plain = dir / "plain.mp4";
    const auto guided = dir / "guided.mp4";
    ASSERT_EQ(run_cli({source.string(), "-o", plain.string(), "--strength", "0"}).exit_code, 0);
    ASSERT_EQ(run_cli({source.string(), "-o", guided.string(), "--strength", "1"}).exit_code, 0);
    EXPECT_EQ(shown(guided).video.at("pix_fmt"), "yuv420p10le");
    const double plain_qp = mean_macroblock_qp(plain);
    const double guided_qp = mean_macroblock_qp(guided);
    EXPECT_GT(guided_qp, plain_qp + 1.0) << "plain " << plain_qp << ", guided " << guided_qp;
}

}  // namespace
}  // namespace vantor::test
