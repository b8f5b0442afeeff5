#!/usr/bin/env bash
# Sets everything up and runs the whole test suite twice: an optimised build
# with warnings as errors, then the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer. Both suites always run, so a failure in the
# first never hides the sanitizers' findings; the closing summary names what
# failed, and the exit status is non-zero if either suite did.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

bash "$root/scripts/install-deps.sh" --tests || exit 1

# run_suite NAME BUILD_DIR CMAKE_ARGS...: configure, build and test; the
# suite's result goes to results[] as "NAME: passed" or what failed.
results=()
failed=0
run_suite() {
  local name="$1" build="$2"; shift 2
  echo "== Tests ($name)"
  local step
  if ! cmake -S "$root" -B "$build" -G Ninja -DVANTOR_WERROR=ON "$@"; then
    step="configure failed"
  elif ! cmake --build "$build" -j "$jobs"; then
    step="build failed"
  elif ! ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error; then
    step="tests failed: $(tr '\n' ' ' < "$build/Testing/Temporary/LastTestsFailed.log" 2>/dev/null)"
  else
    results+=("$name: passed")
    return
  fi
  results+=("$name: $step")
  failed=1
}

run_suite "release build, warnings as errors" "$root/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_suite "AddressSanitizer + UndefinedBehaviorSanitizer" "$root/build-asan" \
          -DCMAKE_BUILD_TYPE=Debug -DVANTOR_SANITIZE=ON -DVANTOR_BUILD_BENCH=OFF \
          -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"

echo "== Summary"
printf '%s\n' "${results[@]}"
exit "$failed"
