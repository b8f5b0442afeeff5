#!/usr/bin/env bash
# Sets everything up and runs one conversion.
#   bash scripts/run.sh                 converts a built-in sample clip
#   bash scripts/run.sh INPUT [OPTIONS] converts INPUT with vantor-convert's options
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$root/scripts/install-deps.sh"

build="$root/build-release"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVANTOR_BUILD_TESTS=OFF -DVANTOR_BUILD_BENCH=OFF >&2
fi
cmake --build "$build" --target vantor-convert >&2
bin="$build/src/vantor-convert"

if [ $# -gt 0 ]; then
  exec "$bin" "$@"
fi

# No input given: make a short sample clip with sound and convert that.
samples="$root/out"
mkdir -p "$samples"
sample="$samples/sample.mp4"
if [ ! -f "$sample" ]; then
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "testsrc2=size=640x360:rate=25:duration=4" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$sample"
fi
echo "No input given: converting the sample clip $sample" >&2
exec "$bin" "$sample" -o "$samples/sample_vantor.mp4"
