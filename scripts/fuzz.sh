#!/usr/bin/env bash
# Builds and runs the libFuzzer targets of fuzz/ with clang (address and
# undefined-behaviour sanitizers on). Not part of CI; the inputs that once
# failed are replayed by the robustness test instead.
#
#   bash scripts/fuzz.sh build                  compile every target
#   bash scripts/fuzz.sh run TARGET [SECONDS]   fuzz one target (default 600 s)
#   bash scripts/fuzz.sh all [SECONDS]          fuzz every target in turn
#   bash scripts/fuzz.sh replay TARGET FILE...  run a target once per file, with its messages
#
# Targets: process_frame, sidecar, roi_list, settings. The growing corpus of a
# target lives in build-fuzz/corpus/TARGET (seeded from
# tests/robustness/fuzz_regressions/TARGET); inputs that crash or fail a
# check are written to build-fuzz/crashes/TARGET. Once the fault is fixed,
# copy the input into tests/robustness/fuzz_regressions/TARGET/ so that the
# robustness test replays it from then on.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
cxx="${CXX_FUZZ:-clang++}"
targets=(process_frame sidecar roi_list settings)

flags=(-std=c++20 -O1 -g -Wall -Wextra -fno-omit-frame-pointer -ffp-contract=off
       -fsanitize=address,undefined -fno-sanitize-recover=all
       -I"$root/src" -I"$root")

# The modules that work on plain data, plus the fuzz entries themselves.
sources=(
  "$root"/src/common/*.cpp
  "$root"/src/dravel/encoder/*.cpp
  "$root"/src/dravel/format/*.cpp
  "$root"/src/qp/mapper/*.cpp
  "$root"/src/pipeline/map_stats.cpp
  "$root"/src/pipeline/auto_tune.cpp
  "$root"/src/bin/cli/cli_options.cpp
  "$root"/src/bin/cli/derive_settings.cpp
  "$root"/src/bin/cli/unicode_lower.cpp
  "$root"/src/video/encoder/encoder_options.cpp
  "$root"/fuzz/fuzz_entries.cpp
  "$root"/fuzz/*_fuzz.cpp
)

compile_objects() {
  mkdir -p "$build/obj"
  objects=()
  local src obj extra
  for src in "${sources[@]}"; do
    obj="$build/obj/$(realpath --relative-to="$root" "$src" | tr '/' '_').o"
    objects+=("$obj")
    extra=()
    case "$src" in
      *_avx2.cpp) extra=(-mavx2 -mfma) ;;
      *_avx512.cpp) extra=(-mavx2 -mfma -mavx512f -mavx512bw -mavx512vl -mavx512vnni) ;;
    esac
    # Headers change too; rebuild when any of the project's headers is newer.
    if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || \
       [ -n "$(find "$root/src" "$root/fuzz" -name '*.hpp' -newer "$obj" -print -quit)" ]; then
      echo "compile $(realpath --relative-to="$root" "$src")" >&2
      "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link "${extra[@]}" -c "$src" -o "$obj"
    fi
  done
}

build_targets() {
  compile_objects
  local target
  for target in "${targets[@]}"; do
    "$cxx" "${flags[@]}" -fsanitize=fuzzer -DVANTOR_FUZZ_TARGET="\"$target\"" \
      "$root/fuzz/libfuzzer_main.cpp" "${objects[@]}" -lfmt -lz $(pkg-config --libs icu-uc) -o "$build/fuzz_$target"
  done
  echo "built: ${targets[*]/#/$build/fuzz_}" >&2
}

run_target() {
  local target="$1" seconds="${2:-600}"
  local corpus="$build/corpus/$target" crashes="$build/crashes/$target"
  mkdir -p "$corpus" "$crashes"
  local seeds="$root/tests/robustness/fuzz_regressions/$target"
  # -close_fd_mask=2 silences the program's own console lines (libFuzzer
  # keeps its report); replay a saved input to see the failed check.
  "$build/fuzz_$target" "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) \
    -artifact_prefix="$crashes/" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=4096 -close_fd_mask=2 -print_final_stats=1
}

case "${1:-build}" in
  build) build_targets ;;
  run)
    [ $# -ge 2 ] || { echo "usage: $0 run TARGET [SECONDS]" >&2; exit 2; }
    build_targets
    run_target "$2" "${3:-600}" ;;
  all)
    build_targets
    for t in "${targets[@]}"; do run_target "$t" "${2:-600}"; done ;;
  replay)
    [ $# -ge 3 ] || { echo "usage: $0 replay TARGET FILE..." >&2; exit 2; }
    build_targets
    target="$2"; shift 2
    "$build/fuzz_$target" "$@" ;;
  *) echo "usage: $0 build | run TARGET [SECONDS] | all [SECONDS] | replay TARGET FILE..." >&2; exit 2 ;;
esac
