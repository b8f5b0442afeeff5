#!/usr/bin/env bash
# The submission script under a real Slurm (a single-node cluster this test
# starts), with segment_stub.sh playing vantor-segment: every step runs once,
# in the order of the dependencies; a failed analyse task cancels the steps
# after it; running the same command again redoes only what failed; a third
# run redoes nothing. Usage: slurm_stub_test.sh VANTOR_CONVERT MEDIA_DIR
# Skipped (status 77) without root or Slurm's packages.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source-path=SCRIPTDIR source=test_support.sh
source "$here/test_support.sh"
# shellcheck source-path=SCRIPTDIR source=slurm_cluster.sh
source "$here/slurm_cluster.sh"
convert="$here/../../scripts/slurm/convert.sh"

[ $# -eq 2 ] || { echo "Usage: slurm_stub_test.sh VANTOR_CONVERT MEDIA_DIR" >&2; exit 2; }
export VANTOR_CONVERT=$1
media=$2
cluster_require

trap 'cluster_stop' EXIT
trap 'exit 1' INT TERM
if ! cluster_start; then
  cluster_dump_logs
  exit 1
fi

clip=$(cached_clip "$media" "h264_64x48_25f.mp4" -f lavfi -i "testsrc2=size=64x48:rate=25" \
  -frames:v 25 -c:v libx264 -preset veryfast -pix_fmt yuv420p) || exit 1
run="$cluster_dir/conversion"
mkdir -p "$run"
work="$run/work dir"
output="$run/out put.mp4"
options=(--segments 3 --threads 1 --crf 30)

# submit: the same command every time, as a user resuming would type it.
submit() {
  bash "$convert" --program "$here/segment_stub.sh" --analyse-cpus 1 --encode-cpus 1 --time 10:00 \
    "$clip" "$output" "$work" "${options[@]}" > "$run/submitted" || return 1
  cat "$run/submitted"
}
steps() { sort "$work/steps.log"; }
# the steps.log lines from line $1 on, sorted
steps_since() { tail -n +"$1" "$work/steps.log" | sort; }
# The three waits stay within CTest's timeout, so the test ends by itself and
# stops its daemons.
wait_for_jobs() {
  cluster_wait_for_jobs 400 || { cluster_dump_logs; exit 1; }
}

echo "== first submission; analyse of segment 1 fails"
VANTOR_STUB_FAIL="analyse 1" submit || { cluster_dump_logs; exit 1; }
wait_for_jobs
check_equal "analyse 0 and 2 ran, 1 failed; reduce, encode and join were cancelled" \
  "$(printf '%s\n' 'analyse 0 ran' 'analyse 2 ran' 'plan ran')" "$(steps)"
check "no output" test ! -e "$output"
failed_log=$(grep -l '^Error: analyse 1 failed' "$work"/slurm/analyse-1-job*.out)
check "the failed task's log ends with its error" test -n "$failed_log"
check_contains "and its first line says what ran where" "analyse, segment 1 on " "$(head -n 1 "$failed_log")"

echo "== second submission resumes"
seen=$(($(wc -l < "$work/steps.log") + 1))
submit || { cluster_dump_logs; exit 1; }
wait_for_jobs
check_equal "only the failed task and the steps after it ran" \
  "$(printf '%s\n' 'analyse 0 skipped' 'analyse 1 ran' 'analyse 2 skipped' \
       'encode 0 ran' 'encode 1 ran' 'encode 2 ran' 'join ran' 'plan skipped' 'reduce ran')" \
  "$(steps_since "$seen")"
check "the output is there" test -s "$output"
"$VANTOR_CONVERT" "$clip" -o "$run/direct.mp4" --threads 1 --crf 30 2> "$run/direct.log"
check "the output equals vantor-convert's with the same options" cmp "$output" "$run/direct.mp4"

echo "== third submission finds everything done"
seen=$(($(wc -l < "$work/steps.log") + 1))
before=$(stat -c %y "$output")
submit || { cluster_dump_logs; exit 1; }
wait_for_jobs
check_equal "every step skipped" \
  "$(printf '%s\n' 'analyse 0 skipped' 'analyse 1 skipped' 'analyse 2 skipped' \
       'encode 0 skipped' 'encode 1 skipped' 'encode 2 skipped' 'join skipped' 'plan skipped' 'reduce skipped')" \
  "$(steps_since "$seen")"
check_equal "the output was not written again" "$before" "$(stat -c %y "$output")"

if [ "$failures" -gt 0 ]; then cluster_dump_logs; fi
finish
