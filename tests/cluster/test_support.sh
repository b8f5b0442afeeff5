# shellcheck shell=bash
# Checks and test media for the shell tests of tests/cluster (sourced).
# A failed check prints what was expected and what came; finish ends the test
# with status 1 if any check failed. skip ends it with CTest's skip status.

failures=0

# check WHAT COMMAND...: passes when COMMAND succeeds.
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAIL: $what" >&2
    failures=$((failures + 1))
  fi
}

# check_equal WHAT EXPECTED ACTUAL
check_equal() {
  if [ "$2" == "$3" ]; then
    echo "ok: $1"
  else
    printf 'FAIL: %s\n  expected: %s\n  got:      %s\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}

# check_contains WHAT NEEDLE TEXT
check_contains() {
  if [[ $3 == *"$2"* ]]; then
    echo "ok: $1"
  else
    printf 'FAIL: %s\n  expected to contain: %s\n  got: %s\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}

finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
  exit 0
}

skip_test() {
  echo "Skipped: $1"
  exit 77
}

# cached_clip DIR NAME FFMPEG_ARGS...: makes DIR/NAME with the ffmpeg command
# once and prints its path; later runs find it there.
cached_clip() {
  local dir=$1 name=$2
  shift 2
  if [ ! -e "$dir/$name" ]; then
    mkdir -p "$dir"
    # The extension stays last, so ffmpeg still picks the container from it.
    local temporary="$dir/tmp-$$-$name"
    if ! ffmpeg -hide_banner -loglevel error -nostdin -y "$@" "$temporary"; then
      rm -f "$temporary"
      echo "ffmpeg could not make $name" >&2
      return 1
    fi
    mv -f "$temporary" "$dir/$name"
  fi
  printf '%s\n' "$dir/$name"
}
