// What the version output says after "{program} {version}": the FFmpeg
// libraries the process runs with, as loaded now (a program keeps running
// after its libraries are upgraded, so these can differ from the ones it was
// built against, which are then named too), and for each encoder it uses the
// external library behind it, read off the loaded library itself.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vantor::cli {

// The FFmpeg lines, then one line per encoder name (FFmpeg's names, such as
// "libx264"); every line ends with a newline.
std::string library_versions_text(std::span<const std::string_view> encoder_names);

// The "Metrics" lines: each quality metric --measure takes and what computes
// it in this build (the program itself, libvmaf with its version and model),
// or that this build lacks it; every line ends with a newline.
std::string metrics_text();

// "59.37.100" from FFmpeg's packed AV_VERSION_INT number.
std::string version_triplet(unsigned packed);

// The version in a shared object's file name: what follows ".so." in its
// base name ("/lib/libx264.so.164" gives "164", "libaom.so.3.6.0" gives
// "3.6.0"); empty when the name has none.
std::string_view soname_version(std::string_view path);

// The path of the loaded shared object whose base name is `stem` followed by
// ".so." (stem "libaom" finds ".../libaom.so.3"); empty when none is loaded.
std::string loaded_library_path(std::string_view stem);

}  // namespace vantor::cli
