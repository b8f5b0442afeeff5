#!/usr/bin/env bash
# A conversion on a real Slurm (a single-node cluster this test starts) with
# scripts/slurm/convert.sh and vantor-segment: the output must equal
# vantor-convert --jobs with the same settings, byte for byte, and a second
# submission must find every step done and leave the output as it was.
# Usage: slurm_conversion_test.sh VANTOR_CONVERT MEDIA_DIR [VANTOR_SEGMENT]
# Skipped (status 77) while vantor-segment is not built, without root or
# without Slurm's packages.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source-path=SCRIPTDIR source=test_support.sh
source "$here/test_support.sh"
# shellcheck source-path=SCRIPTDIR source=slurm_cluster.sh
source "$here/slurm_cluster.sh"
convert="$here/../../scripts/slurm/convert.sh"

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "Usage: slurm_conversion_test.sh VANTOR_CONVERT MEDIA_DIR [VANTOR_SEGMENT]" >&2
  exit 2
fi
vantor_convert=$1 media=$2 segment_program=${3:-}
if [ -z "$segment_program" ] || [ ! -x "$segment_program" ]; then
  skip_test "vantor-segment is not built"
fi
cluster_require

trap 'cluster_stop' EXIT
trap 'exit 1' INT TERM
if ! cluster_start; then
  cluster_dump_logs
  exit 1
fi

# Four seconds with a key frame every second, and audio: room for three segments.
clip=$(cached_clip "$media" "h264_aac_160x120_100f_gop25.mp4" \
  -f lavfi -i "testsrc2=size=160x120:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -frames:v 100 -shortest -c:v libx264 -preset veryfast -g 25 -bf 2 -pix_fmt yuv420p \
  -c:a aac -ac 2) || exit 1
run="$cluster_dir/conversion"
mkdir -p "$run"
work="$run/work dir"
output="$run/cluster out.mp4"
segments=3
options=(--threads 1 --epsilon 2.5)

# submit: the same command both times, as a user resuming would type it.
submit() {
  bash "$convert" --program "$segment_program" --analyse-cpus 1 --encode-cpus 1 --time 30:00 \
    "$clip" "$output" "$work" --segments "$segments" "${options[@]}" > "$run/submitted" || return 1
  cat "$run/submitted"
}
# The two waits stay within CTest's timeout, so the test ends by itself and
# stops its daemons.
wait_for_jobs() {
  cluster_wait_for_jobs 700 || { cluster_dump_logs; exit 1; }
}
show_step_logs() {
  local log
  for log in "$work"/slurm/*.out; do
    echo "---- $(basename "$log")"
    cat "$log"
  done
}

echo "== conversion through Slurm"
submit || { cluster_dump_logs; exit 1; }
last=$(sed -n 's/^analyse [0-9]* (array 0-\([0-9]*\))$/\1/p' "$run/submitted")
planned=$((${last:-0} + 1))
echo "The plan made $planned segments (asked for $segments)."
check "the plan made more than one segment" test "$planned" -ge 2
wait_for_jobs
check "the output is there" test -s "$output"
failed_logs=$(grep -l '^Error:' "$work"/slurm/*.out)
check_equal "no step failed" "" "$failed_logs"

echo "== the same conversion with --jobs $planned"
reference_options=("${options[@]}")
if "$vantor_convert" --help | grep -q -- '--segments'; then
  reference_options+=(--segments "$segments")
fi
if "$vantor_convert" "$clip" -o "$run/jobs.mp4" --jobs "$planned" "${reference_options[@]}" \
     2> "$run/jobs.log"; then
  check "the cluster's output equals vantor-convert --jobs $planned, byte for byte" \
    cmp "$output" "$run/jobs.mp4"
else
  check "vantor-convert --jobs $planned ran" false
  cat "$run/jobs.log" >&2
fi

echo "== a second submission finds every step done"
before=$(stat -c %y "$output")
submit || { cluster_dump_logs; exit 1; }
wait_for_jobs
check_equal "no step failed" "" "$(grep -l '^Error:' "$work"/slurm/*.out)"
check_equal "the output was not written again" "$before" "$(stat -c %y "$output")"
check "and is still the same" cmp "$output" "$run/jobs.mp4"

if [ "$failures" -gt 0 ]; then
  show_step_logs
  cluster_dump_logs
fi
finish
