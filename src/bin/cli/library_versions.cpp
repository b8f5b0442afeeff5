/*
 * Describes the libraries of the running process as text. For an encoder, the lookup goes from
 * FFmpeg's codec entry to its wrapper name, then to the loaded shared object with a matching file
 * name, and last to a version which that object reports or its file name carries. A step that
 * finds nothing yields a plainer text instead of an error. The metric lines are built apart from
 * this, from the metric list and the libvmaf version.
 */
#include "bin/cli/library_versions.hpp"

#include <dlfcn.h>
#include <link.h>

#include <memory>
#include <optional>

#include <fmt/format.h>

#include "metrics/metric.hpp"
#include "metrics/vmaf_meter.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswscale/swscale.h>
}

namespace vantor::cli {
namespace {

// A minimum width only: a longer name is not cut but pushes the rest of its line to the right.
constexpr int name_width = 12;

struct FfmpegLibrary {
    std::string_view name;
    unsigned (*loaded_version)();
    unsigned built_version;
};

// The library behind one of FFmpeg's encoder wrappers, found by its file
// name, which starts with the wrapper's name (AVCodec::wrapper_name).
struct WrappedLibrary {
    std::string_view wrapper;
    // `const char* f(void)` that returns the library's version, or nullptr.
    const char* version_function;
    // What the number in the library's file name is, for libraries that
    // report no version of their own.
    std::string_view file_number_meaning;
};

// x264 has no version function; its file name carries its build number
// (X264_BUILD, the "core" number in the streams it writes).
constexpr WrappedLibrary wrapped_libraries[] = {
    {"libx264", nullptr, "build"},
    {"libaom", "aom_codec_version_str", ""},
};

// A successful dlopen raises the object's reference count even with RTLD_NOLOAD, so each handle
// has to be given back once; the unique_ptr does that on every return path.
struct DlClose {
    void operator()(void* handle) const noexcept { dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, DlClose>;

// The result is a view into `path` and is valid only as long as the caller's text. A path without
// a slash is its own base name.
std::string_view base_name(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text the loaded library at `path` returns from `function`; empty when
// it has no such function.
std::string reported_version(const std::string& path, const char* function)
{
    // RTLD_NOLOAD: a handle to the copy already in the process, never a new one.
    const LibraryHandle handle(dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD));
    if (!handle)
        return {};
    void* const symbol = dlsym(handle.get(), function);
    if (symbol == nullptr)
        return {};
    // The returned text belongs to the library. It is copied into the std::string result before
    // `handle` is destroyed, so the caller keeps no pointer into the shared object.
    const char* const version = reinterpret_cast<const char* (*)()>(symbol)();
    return version != nullptr ? version : "";
}

// The reported version comes first, then the number in the file name, then the bare path. With
// "libx264" and "/lib/libx264.so.164" there is no function to ask, so the result is "libx264 build
// 164 (/lib/libx264.so.164)". A wrapper that is not in the table gives just its path.
std::string wrapped_library_text(std::string_view wrapper, const std::string& path)
{
    for (const WrappedLibrary& library : wrapped_libraries) {
        if (library.wrapper != wrapper)
            continue;
        if (library.version_function != nullptr) {
            const std::string version = reported_version(path, library.version_function);
            if (!version.empty())
                return fmt::format("{} {} ({})", wrapper, version, path);
        }
        if (!library.file_number_meaning.empty() && !soname_version(path).empty())
            return fmt::format("{} {} {} ({})", wrapper, library.file_number_meaning,
                               soname_version(path), path);
    }
    return path;
}

std::string encoder_text(std::string_view encoder_name)
{
    const AVCodec* const encoder = avcodec_find_encoder_by_name(std::string(encoder_name).c_str());
    if (encoder == nullptr)
        return "not in this FFmpeg build";
    // Only codecs that wrap an external library carry a wrapper name; the check also keeps a null
    // pointer out of the string_view parameter below.
    if (encoder->wrapper_name == nullptr)
        return "FFmpeg's own";
    const std::string path = loaded_library_path(encoder->wrapper_name);
    if (path.empty())
        return fmt::format("{} (linked into FFmpeg; its version is not known)",
                           encoder->wrapper_name);
    return wrapped_library_text(encoder->wrapper_name, path);
}

std::string ffmpeg_text()
{
    // Pairs each library's runtime version call with the constant from the headers at compile
    // time; the two differ when the shared library was replaced after the build.
    const FfmpegLibrary libraries[] = {
        {"libavcodec", avcodec_version, LIBAVCODEC_VERSION_INT},
        {"libavformat", avformat_version, LIBAVFORMAT_VERSION_INT},
        {"libavutil", avutil_version, LIBAVUTIL_VERSION_INT},
        {"libswscale", swscale_version, LIBSWSCALE_VERSION_INT},
        {"libavdevice", avdevice_version, LIBAVDEVICE_VERSION_INT},
    };
    std::string text = fmt::format("FFmpeg {}\n", av_version_info());
    for (const FfmpegLibrary& library : libraries) {
        const unsigned loaded = library.loaded_version();
        text += fmt::format("  {:<{}} {}", library.name, name_width, version_triplet(loaded));
        if (loaded != library.built_version)
            text += fmt::format(" (built with {})", version_triplet(library.built_version));
        text += '\n';
    }
    return text;
}

}  // namespace

std::string library_versions_text(std::span<const std::string_view> encoder_names)
{
    std::string text = ffmpeg_text();
    text += "Encoders\n";
    for (const std::string_view name : encoder_names)
        text += fmt::format("  {:<{}} {}\n", name, name_width, encoder_text(name));
    return text;
}

std::string metrics_text()
{
    // Asked once before the loop because both VMAF variants print the same library version.
    const std::optional<std::string> vmaf_version = metrics::vmaf_library_version();
    std::string text = "Metrics\n";
    for (const metrics::Metric metric : metrics::all_metrics) {
        std::string computed_by = "built in";
        if (metric == metrics::Metric::vmaf || metric == metrics::Metric::vmaf_neg) {
            const char* model = metric == metrics::Metric::vmaf ? "vmaf_v0.6.1" : "vmaf_v0.6.1neg";
            // The test of `vmaf_version` also guards the dereference in the next branch, which is
            // evaluated only when both conditions hold.
            computed_by = metrics::metric_available(metric) && vmaf_version
                              ? fmt::format("libvmaf {}, model {}", *vmaf_version, model)
                              : "not in this build (built without libvmaf)";
        }
        text += fmt::format("  {:<{}} {}\n", metrics::metric_name(metric), name_width, computed_by);
    }
    return text;
}

std::string version_triplet(unsigned packed)
{
    // Major sits above bit 16, minor in bits 8 to 15 and micro in the low 8 bits, so 0x3B2564
    // gives "59.37.100".
    return fmt::format("{}.{}.{}", AV_VERSION_MAJOR(packed), AV_VERSION_MINOR(packed),
                       AV_VERSION_MICRO(packed));
}

std::string_view soname_version(std::string_view path)
{
    const std::string_view name = base_name(path);
    const std::size_t marker = name.find(".so.");
    // The 4 skips ".so." itself. An unversioned "libaom.so" has no dot after "so" and gives an
    // empty view.
    return marker == std::string_view::npos ? std::string_view{} : name.substr(marker + 4);
}

std::string loaded_library_path(std::string_view stem)
{
    struct Search {
        std::string prefix;
        const char* found = nullptr;
    } search{fmt::format("{}.so.", stem)};
    // The walk ends at the first object for which the callback returns nonzero. The dot at the end
    // of the prefix keeps the stem "libaom" from matching a name such as "libaom_extra.so.1". The
    // callback captures nothing, as a C function pointer requires, so its state travels through
    // `data`.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            auto& wanted = *static_cast<Search*>(data);
            if (info->dlpi_name == nullptr ||
                !base_name(info->dlpi_name).starts_with(wanted.prefix))
                return 0;
            wanted.found = info->dlpi_name;
            return 1;
        },
        &search);
    return search.found != nullptr ? search.found : "";
}

}  // namespace vantor::cli
