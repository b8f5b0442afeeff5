// Fuzz entry for the command line and the settings derived from it. The first
// byte chooses the route: a Cli record filled with arbitrary values (texts
// that are not UTF-8, floats of any bit pattern, every integer), or an
// argument list split at zero bytes and handed to the parser. Whatever comes
// out is derived into ConvertSettings and fed, with a random frame rate and
// time base, to the encoder's key-frame interval, options, summary line and
// frame duration.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <variant>
#include <vector>

#include "bin/cli/cli_options.hpp"
#include "bin/cli/derive_settings.hpp"
#include "fuzz/fuzz_entries.hpp"
#include "fuzz/fuzz_input.hpp"
#include "video/encoder/encoder_options.hpp"

namespace vantor::fuzz {
namespace {

// Compares representations, so a NaN equals itself when its payload survived, and -0 differs from
// 0. Plain == would reject every copied NaN.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string ascii_lower(const std::string& text)
{
    std::string out = text;
    // tolower needs a value that fits an unsigned char, hence the inner cast; a negative char
    // passed directly would be undefined behaviour.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_ascii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Checks the derived fields against the Cli record they came from, recomputing the defaults here.
// Both routes of run_settings use it, so it must cope with any Cli, including texts that are not
// ASCII.
void check_settings(Checks& check, const cli::Cli& cli, const pipeline::ConvertSettings& s)
{
    check.expect(s.input == cli.input, "input changed");
    check.expect(s.encoder_name == "libx264" || s.encoder_name == "libaom-av1", "encoder {}",
                 s.encoder_name);
    const bool av1 = s.encoder_name == "libaom-av1";
    // The model lowers case byte by byte, so the choice of codec is compared for ASCII text only.
    // For other text the check above still demands one of the two encoder names.
    if (is_ascii(cli.codec)) {
        const std::string lowered = ascii_lower(cli.codec);
        check.expect(av1 == (lowered == "av1" || lowered == "libaom-av1" || lowered == "libaom"),
                     "codec '{}' gave {}", cli.codec, s.encoder_name);
    }
    // A crf of 0 counts as unset and becomes 35 for libaom-av1 or 23 for libx264; any other value
    // must pass unchanged, however large.
    check.expect(s.crf == (cli.crf != 0 ? cli.crf : (av1 ? 35u : 23u)), "crf {} from {}", s.crf,
                 cli.crf);
    if (cli.output) {
        check.expect(s.output == *cli.output, "explicit output changed");
    } else {
        const std::string suffix = "_vantor.mp4";
        // The size test demands at least one character before the suffix, whatever the input was.
        // The ban on '/' means that no directory part of the input may end up in the default name.
        check.expect(s.output.size() > suffix.size() && s.output.ends_with(suffix) &&
                         s.output.find('/') == std::string::npos,
                     "default output '{}' for input '{}'", s.output, cli.input);
    }
    check.expect(s.dravel_path == cli.dravel, "sidecar path changed");
    // Only 4 is kept; every other number, 0 included, must become 8.
    check.expect(s.block_size == (cli.block_size == 4 ? 4 : 8), "block size {} from {}",
                 s.block_size, cli.block_size);
    // The model keeps the numbers the modes have always had.
    const int mode = static_cast<int>(s.interlace_mode);
    // Without `interlaced` the type text has no influence and the mode must be 0. With it, an
    // ASCII type that matches none of the listed names must give 2.
    if (!cli.interlaced) {
        check.expect(mode == 0, "interlace mode {} without --interlaced", mode);
    } else {
        check.expect(mode == 2 || mode == 3 || mode == 4, "interlace mode {}", mode);
        if (is_ascii(cli.interlace_type)) {
            const std::string t = ascii_lower(cli.interlace_type);
            const int expected = (t == "v3" || t == "3" || t == "temporal") ? 3
                                 : (t == "v4" || t == "4" || t == "decay")  ? 4
                                                                            : 2;
            check.expect(mode == expected, "interlace type '{}' gave {}", cli.interlace_type, mode);
        }
    }
    check.expect(
        same_bits(s.strength, cli.strength) && same_bits(s.threshold_ratio, cli.threshold_ratio) &&
            same_bits(s.keyint, cli.keyint) && same_bits(s.adaptive_range, cli.adaptive_range) &&
            same_bits(s.epsilon, cli.epsilon),
        "a float option was not copied unchanged");
    check.expect(s.kmax == cli.kmax && s.dravel_mode == cli.dravel_mode &&
                     s.pass1_only == cli.pass1_only && s.adaptive == cli.adaptive &&
                     s.temporal == cli.temporal && s.auto_tune == cli.auto_tune,
                 "a plain option was not copied unchanged");
}

// Models the key-frame interval in frames: 2 s at 30000/1001 is 59.94, rounded to 60. A keyint
// that is zero, negative or NaN gives 0, which the x264 check below treats as no interval.
std::uint32_t model_keyint_frames(float keyint, std::uint32_t num, std::uint32_t den)
{
    if (!(keyint > 0.0f))
        return 0;
    // Computed in float, where a zero den gives infinity, or NaN when the product is 0 as well,
    // instead of an integer division by zero.
    const float v = std::round(keyint * static_cast<float>(num) / static_cast<float>(den));
    if (std::isnan(v) || v < 0.0f)
        return 0;
    // 4294967040 is the largest float below 2^32, so anything above it does not fit and saturates,
    // which keeps the cast defined.
    if (v > 4294967040.0f)
        return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

// Checks the helpers in the order their results are needed: the count from keyint_frames goes into
// both the options and the summary line. The drawn rate and time base may contain zeros, and the
// time base negative numbers.
void check_encoder_side(Checks& check, const pipeline::ConvertSettings& s, ByteReader& in)
{
    const std::uint32_t rate_num = in.u32();
    const std::uint32_t rate_den = in.u32();
    const auto tb_num = static_cast<int>(in.u32());
    const auto tb_den = static_cast<int>(in.u32());
    const std::uint32_t width = in.u16();
    const std::uint32_t height = in.u16();

    const std::uint32_t frames = video::keyint_frames(s.keyint, rate_num, rate_den);
    check.expect(frames == model_keyint_frames(s.keyint, rate_num, rate_den),
                 "keyint {} s at {}/{} fps gave {} frames, expected {}", s.keyint, rate_num,
                 rate_den, frames, model_keyint_frames(s.keyint, rate_num, rate_den));

    const video::EncoderOptions options =
        video::encoder_options(s.encoder_name, s.crf, frames, s.epsilon, s.kmax, width, height);
    // Returns a pointer into options.named, or null when the key is absent. It stays valid because
    // options is const and outlives every use.
    const auto find = [&](const std::string& key) -> const std::string* {
        for (const auto& [k, v] : options.named) {
            if (k == key)
                return &v;
        }
        return nullptr;
    };
    const std::string* crf = find("crf");
    check.expect(crf != nullptr && *crf == fmt::format("{}", s.crf), "crf option missing or wrong");
    if (s.encoder_name == "libx264") {
        const std::string* params = find("x264-params");
        const std::uint32_t cap = std::max<std::uint32_t>(s.kmax, 1);
        // A positive epsilon takes priority over the interval, and kmax, raised to at least 1,
        // becomes the key-frame cap: epsilon 0.5 with kmax 0 expects keyint=1. A NaN epsilon fails
        // the test and falls through to the interval.
        if (s.epsilon > 0.0f)
            check.expect(params != nullptr &&
                             *params == fmt::format("keyint={}:min-keyint=1:scenecut=0", cap),
                         "x264-params for epsilon {} kmax {}", s.epsilon, s.kmax);
        else if (frames > 0)
            check.expect(params != nullptr &&
                             *params ==
                                 fmt::format("keyint={}:min-keyint={}:scenecut=0", frames, frames),
                         "x264-params for {} frames", frames);
        else
            check.expect(params == nullptr, "x264-params without a key-frame policy");
    }
    if (options.gop_size)
        check.expect(*options.gop_size >= 1, "gop_size {}", *options.gop_size);

    const std::string line = video::encoder_line(video::EncoderSummary{
        .encoder_name = s.encoder_name,
        .width = width,
        .height = height,
        .crf = fmt::format("{}", s.crf),
        .keyint_s = s.keyint,
        .keyint_frames = frames,
        .epsilon = s.epsilon,
        .kmax = s.kmax,
        .time_base_num = tb_num,
        .time_base_den = tb_den,
    });
    check.expect(line.starts_with("Encoder: " + s.encoder_name + " "), "encoder line '{}'", line);

    // Each factor has at most 32 bits, so both products fit in a signed 64-bit integer. A 1/90000
    // time base at 25/1 fps gives 90000 / 25 = 3600 ticks, and a zero divisor gives 0 instead of a
    // division by zero.
    const std::int64_t per = std::int64_t{tb_num} * std::int64_t{rate_num};
    const std::int64_t expected_step =
        per == 0 ? 0 : (std::int64_t{tb_den} * std::int64_t{rate_den}) / per;
    const std::int64_t step = video::frame_step_ticks(tb_num, tb_den, rate_num, rate_den);
    check.expect(step == expected_step, "frame step {} for {}/{} at {}/{}, expected {}", step,
                 tb_num, tb_den, rate_num, rate_den, expected_step);
}

// Fills the record straight from the bytes, bypassing the parser, so derive_settings also meets
// values the parser never saw. The order of the reads is the input format; inserting one shifts
// the meaning of all later bytes.
cli::Cli random_cli(ByteReader& in)
{
    cli::Cli c;
    c.input = in.text(24);
    if (in.flag())
        c.output = in.text(24);
    c.codec = in.text(12);
    c.crf = in.flag() ? in.u32() : in.u8() % 2;
    c.strength = in.f32();
    c.threshold_ratio = in.f32();
    if (in.flag())
        c.dravel = in.text(24);
    c.dravel_mode = in.u8();
    c.keyint = in.f32();
    c.pass1_only = in.flag();
    c.adaptive = in.flag();
    c.adaptive_range = in.f32();
    c.temporal = in.flag();
    c.auto_tune = in.flag();
    c.block_size = in.flag() ? std::uint16_t{4} : in.u16();
    c.interlaced = in.flag();
    c.interlace_type = in.text(12);
    c.epsilon = in.f32();
    c.kmax = in.flag() ? in.u32() : in.u8() % 3;
    return c;
}

// Arguments separated by zero bytes, at most 16 of them. A leading byte
// below 0x40 picks a known option name for the argument, so option values
// get exercised and not only unknown-option errors.
std::vector<std::string> random_args(ByteReader& in)
{
    static constexpr const char* names[] = {"-o",
                                            "--output",
                                            "--codec",
                                            "--crf",
                                            "--strength",
                                            "--threshold-ratio",
                                            "--dravel",
                                            "--dravel-mode",
                                            "--keyint",
                                            "--pass1-only",
                                            "--adaptive",
                                            "--adaptive-range",
                                            "--temporal",
                                            "--auto-tune",
                                            "--block-size",
                                            "--interlaced",
                                            "--interlace-type",
                                            "--epsilon",
                                            "--kmax",
                                            "-h",
                                            "--help",
                                            "-V",
                                            "--version",
                                            "--",
                                            "-",
                                            "--crf=",
                                            "--strength=nan"};
    std::vector<std::string> args;
    std::string current;
    const std::span<const std::uint8_t> rest = in.rest();
    for (std::size_t i = 0; i < rest.size() && args.size() < 16; ++i) {
        const std::uint8_t byte = rest[i];
        if (byte == 0) {
            args.push_back(current);
            current.clear();
        } else if (current.empty() && byte >= 0xE0) {
            // The first byte of an argument must be 0xE0 or more to get here, and those 32 values
            // reach all 27 names: 0xE0 is 224, and 224 % 27 = 8 picks --keyint. Later bytes are
            // appended, so "--crf=" followed by '9' becomes "--crf=9".
            current = names[byte % std::size(names)];
        } else {
            current.push_back(static_cast<char>(byte));
        }
    }
    if (args.size() < 16 && !current.empty())
        args.push_back(current);
    return args;
}

}  // namespace

std::string run_settings(Bytes data)
{
    ByteReader in(data);
    Checks check;
    // An empty input takes the record route too, because u8 then returns 0.
    if (in.u8() % 2 == 0) {
        const cli::Cli c = random_cli(in);
        const pipeline::ConvertSettings s = cli::derive_settings(c);
        check_settings(check, c, s);
        check_encoder_side(check, s, in);
        return check.failure();
    }

    const std::vector<std::string> args = random_args(in);
    const auto parsed = cli::parse_command_line(args);
    // An ExitRequest ends the run before any settings exist. Code 0 must carry text for standard
    // output only, and code 2 text for standard error only.
    if (const auto* request = std::get_if<cli::ExitRequest>(&parsed)) {
        check.expect(request->exit_code == 0 || request->exit_code == 2, "exit code {}",
                     request->exit_code);
        if (request->exit_code == 0)
            check.expect(!request->out_text.empty() && request->err_text.empty(),
                         "help/version text not on standard output");
        else
            check.expect(request->out_text.empty() && !request->err_text.empty(),
                         "usage error text not on standard error");
        return check.failure();
    }
    const cli::Cli& c = std::get<cli::Cli>(parsed);
    check.expect(std::find(args.begin(), args.end(), c.input) != args.end(),
                 "input '{}' is none of the arguments", c.input);
    const pipeline::ConvertSettings s = cli::derive_settings(c);
    check_settings(check, c, s);
    // random_args reads through rest(), which does not advance `in`, so the encoder values come
    // from a second reader over the back half of the data. Those bytes may also have served as
    // argument text, and a short input just yields zeros.
    ByteReader encoder_bytes(data.subspan(data.size() / 2));
    check_encoder_side(check, s, encoder_bytes);
    return check.failure();
}

}  // namespace vantor::fuzz
