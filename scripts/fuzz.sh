#!/usr/bin/env bash
# Builds and runs the libFuzzer programs of fuzz/ through CMake
# (-DVANTOR_FUZZ=ON: clang, address and undefined-behaviour sanitizers).
# Not part of CI; the robustness test replays the seed corpus instead.
#
#   bash scripts/fuzz.sh build                  compile every target
#   bash scripts/fuzz.sh run TARGET [SECONDS]   fuzz one target (default 600 s)
#   bash scripts/fuzz.sh all [SECONDS]          fuzz every target in turn
#   bash scripts/fuzz.sh replay TARGET FILE...  run a target once per file, with its messages
#   bash scripts/fuzz.sh minimise TARGET        shrink the target's seed corpus with -merge=1
#
# Targets are the entries of fuzz/fuzz_entries.cpp. The growing corpus of a
# target lives in build-fuzz/corpus/TARGET (seeded from
# tests/robustness/fuzz_corpus/TARGET); inputs that crash or fail a check are
# written to build-fuzz/crashes/TARGET. Once the fault is fixed, copy the
# input into tests/robustness/fuzz_corpus/TARGET/ so that the robustness test
# replays it from then on.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
bin="$build/fuzz"
seeds_root="$root/tests/robustness/fuzz_corpus"

build_targets() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
        -DVANTOR_FUZZ=ON -DVANTOR_BUILD_TESTS=OFF -DVANTOR_BUILD_BENCH=OFF >/dev/null
  mapfile -t targets < <(cd "$build" && ninja -t targets all | sed -n 's/^\(fuzz_[a-z0-9_]*\): .*/\1/p')
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
  echo "built: ${targets[*]/#/$bin/}" >&2
}

run_target() {
  local target="$1" seconds="${2:-600}"
  local corpus="$build/corpus/$target" crashes="$build/crashes/$target"
  mkdir -p "$corpus" "$crashes"
  local seeds="$seeds_root/$target"
  "$bin/fuzz_$target" "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) \
    -artifact_prefix="$crashes/" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1
}

# Keeps only the seeds that add coverage: merges the current set into an
# empty folder, which then replaces it.
minimise_target() {
  local target="$1" seeds="$seeds_root/$1"
  [ -d "$seeds" ] || { echo "no seed corpus $seeds" >&2; exit 2; }
  local merged
  merged="$(mktemp -d)"
  "$bin/fuzz_$target" -merge=1 "$merged" "$seeds"
  find "$seeds" -type f -delete
  cp "$merged"/* "$seeds"/
  rm -r "$merged"
  echo "$target: $(ls "$seeds" | wc -l) seeds" >&2
}

case "${1:-build}" in
  build) build_targets ;;
  run)
    [ $# -ge 2 ] || { echo "usage: $0 run TARGET [SECONDS]" >&2; exit 2; }
    build_targets
    run_target "$2" "${3:-600}" ;;
  all)
    build_targets
    for t in "${targets[@]}"; do run_target "${t#fuzz_}" "${2:-600}"; done ;;
  replay)
    [ $# -ge 3 ] || { echo "usage: $0 replay TARGET FILE..." >&2; exit 2; }
    build_targets
    target="$2"; shift 2
    "$bin/fuzz_$target" "$@" ;;
  minimise)
    [ $# -ge 2 ] || { echo "usage: $0 minimise TARGET" >&2; exit 2; }
    build_targets
    minimise_target "$2" ;;
  *) echo "usage: $0 build | run TARGET [SECONDS] | all [SECONDS] | replay TARGET FILE... | minimise TARGET" >&2
     exit 2 ;;
esac
