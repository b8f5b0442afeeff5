#!/usr/bin/env bash
# shellcheck disable=SC2317  # the predicates are called through check
# The Slurm submission script against stand-ins: sbatch, squeue, sinfo and
# scancel record what they are given, and segment_stub.sh plays vantor-segment.
# Checks the four submissions and their dependencies, that paths and values
# reach sbatch and the plan exactly as given (spaces, quotes, $, %, ;), the
# settings passed through, the refusal while an earlier submission is queued,
# the clean-up after a refused submission and the command-line errors.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source-path=SCRIPTDIR source=test_support.sh
source "$here/test_support.sh"
convert="$(cd "$here/../../scripts/slurm" && pwd)/convert.sh"
step_script="$(dirname "$convert")/step.sh"
stub="$here/segment_stub.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin" "$tmp/fake"
export FAKE_SLURM_DIR="$tmp/fake"

cat > "$tmp/bin/sbatch" <<'EOF'
#!/usr/bin/env bash
n=$(( $(cat "$FAKE_SLURM_DIR/count" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$FAKE_SLURM_DIR/count"
if [ "${FAKE_SBATCH_FAIL_AT:-0}" -eq "$n" ]; then
  echo "sbatch: error: Batch job submission failed: Invalid partition name specified" >&2
  exit 1
fi
printf '%s\0' "$@" > "$FAKE_SLURM_DIR/call-$n"
echo "$((100 + n));testcluster"
EOF
cat > "$tmp/bin/squeue" <<'EOF'
#!/usr/bin/env bash
cat "$FAKE_SLURM_DIR/queued" 2>/dev/null || true
EOF
cat > "$tmp/bin/sinfo" <<'EOF'
#!/usr/bin/env bash
printf '%s\n' ${FAKE_SINFO_CPUS:-8}
EOF
cat > "$tmp/bin/scancel" <<'EOF'
#!/usr/bin/env bash
printf '%s\0' "$@" > "$FAKE_SLURM_DIR/scancel"
EOF
chmod +x "$tmp/bin/"*
export PATH="$tmp/bin:$PATH"
export VANTOR_SEGMENT="$stub"
unset SBATCH_PARTITION

calls() { cat "$FAKE_SLURM_DIR/count" 2>/dev/null || echo 0; }

# submit ARGS...: runs the script in $tmp; sets $status, $out and $err.
submit() {
  (cd "$tmp" && bash "$convert" "$@" > "$tmp/stdout" 2> "$tmp/stderr")
  status=$?
  out=$(cat "$tmp/stdout")
  err=$(cat "$tmp/stderr")
}

# load_call N: the arguments of sbatch call N into ${args[@]}; the predicates
# below test them and are called through check.
args=()
load_call() { args=(); mapfile -d '' -t args < "$FAKE_SLURM_DIR/call-$1"; }
has() {
  local a
  for a in "${args[@]}"; do [ "$a" == "$1" ] && return 0; done
  return 1
}
has_prefix() {
  local a
  for a in "${args[@]}"; do [[ $a == "$1"* ]] && return 0; done
  return 1
}
ends_with_step() {
  local n=${#args[@]}
  [ "$n" -ge 4 ] && [ "${args[n - 4]}" == "$step_script" ] && [ "${args[n - 3]}" == "$stub" ] &&
    [ "${args[n - 2]}" == "$1" ] && [ "${args[n - 1]}" == "$2" ]
}

echo "== four steps in order, each waiting for the one before; names reach sbatch and the plan unchanged"
work="$tmp/work dir/it's \$(touch pwned) 50%"
input="$tmp/in put;\`touch pwned\`.mp4"
sidecar="$tmp/side car.dravel"
submit "$input" 'out "q".mp4' "$work" --segments 3 --crf 20 --dravel "$sidecar"
check_equal "exit status" 0 "$status"
check_equal "job ids printed" $'analyse 101 (array 0-2)\nreduce 102\nencode 103 (array 0-2)\njoin 104' "$out"
plan_args=()
mapfile -d '' -t plan_args < "$work/plan.args"
check_equal "plan got the input, the absolute output and the options" \
  "$(printf '[%s]' "$input" -o "$tmp/out \"q\".mp4" --segments 3 --crf 20 --dravel "$sidecar")" \
  "$(printf '[%s]' "${plan_args[@]}")"
logs="${work//%/%%}/slurm"
load_call 1
check "analyse: array of 3 tasks" has --array=0-2
check "analyse: 2 CPUs" has --cpus-per-task=2
check "analyse: log per task in WORKDIR/slurm, % written as %%" has "--output=$logs/analyse-%a-job%A.out"
check "analyse: runs step.sh PROGRAM analyse WORKDIR" ends_with_step analyse "$work"
check "analyse: cancelled jobs do not stay pending" has --kill-on-invalid-dep=yes
check "analyse: no time limit or partition of its own" eval '! has_prefix --time && ! has_prefix --partition'
load_call 2
check "reduce: after every analyse task" has --dependency=afterok:101
check "reduce: one CPU" has --cpus-per-task=1
check "reduce: runs step.sh PROGRAM reduce WORKDIR" ends_with_step reduce "$work"
check "reduce: not an array" eval '! has_prefix --array'
load_call 3
check "encode: array of 3 tasks after reduce" eval 'has --array=0-2 && has --dependency=afterok:102'
check "encode: 4 CPUs by default" has --cpus-per-task=4
check "encode: log per task" has "--output=$logs/encode-%a-job%A.out"
check "encode: runs step.sh PROGRAM encode WORKDIR" ends_with_step encode "$work"
load_call 4
check "join: after every encode task" has --dependency=afterok:103
check "join: runs step.sh PROGRAM join WORKDIR" ends_with_step join "$work"
check_equal "job ids kept in WORKDIR/slurm/jobs" $'analyse 101\nreduce 102\nencode 103\njoin 104' \
  "$(cat "$work/slurm/jobs")"
check_equal "no name was run as a command" "" "$(find "$tmp" -name pwned)"

echo "== a second submission waits until the first has left the queue, then resumes"
echo 102 > "$FAKE_SLURM_DIR/queued"
submit "$input" 'out "q".mp4' "$work" --segments 3 --crf 20 --dravel "$sidecar"
check_equal "refused while job 102 is queued" 1 "$status"
check_contains "names the queued job" "still queued or running: 102" "$err"
check_equal "submitted nothing" 4 "$(calls)"
rm "$FAKE_SLURM_DIR/queued"
submit "$input" 'out "q".mp4' "$work" --segments 3 --crf 20 --dravel "$sidecar"
check_equal "resubmitted once the queue is clear" 0 "$status"
check_equal "new job ids" $'analyse 105 (array 0-2)\nreduce 106\nencode 107 (array 0-2)\njoin 108' "$out"
check_equal "the plan was not made again" "plan skipped" "$(tail -n 1 "$work/steps.log")"

echo "== settings reach every job"
export FAKE_SINFO_CPUS="2 1"
submit --program "$stub" --partition=short --time 1:00:00 --encode-time=2:00:00 \
  --sbatch-option=--account=video --sbatch-option "--comment=a b" \
  "$input" out.mp4 "$tmp/w2" --threads 3
check_equal "exit status" 0 "$status"
for n in 9 10 11 12; do
  load_call "$n"
  check "call $n: partition and the extra sbatch options" \
    eval 'has --partition=short && has --account=video && has "--comment=a b"'
done
load_call 9
check "analyse: --time, and the default 2 CPUs fit the largest node (2)" \
  eval 'has --time=1:00:00 && has --cpus-per-task=2'
load_call 10
check "reduce: --time" has --time=1:00:00
load_call 11
check "encode: --encode-time and one CPU per --threads" \
  eval 'has --time=2:00:00 && has --cpus-per-task=3 && ! has --time=1:00:00'
load_call 12
check "join: --time" has --time=1:00:00

export FAKE_SINFO_CPUS="1"
submit --encode-cpus 6 "$input" out.mp4 "$tmp/w3"
load_call 13
check "analyse: the default is lowered to a one-CPU partition" has --cpus-per-task=1
load_call 15
check "encode: an explicit --encode-cpus stays as given" has --cpus-per-task=6
unset FAKE_SINFO_CPUS

echo "== a refused submission leaves nothing queued"
before=$(calls)
FAKE_SBATCH_FAIL_AT=$((before + 3)) submit "$input" out.mp4 "$tmp/w4"
check_equal "exit status" 1 "$status"
check_contains "says which step sbatch refused" "did not take the encode step" "$err"
cancelled=()
mapfile -d '' -t cancelled < "$FAKE_SLURM_DIR/scancel"
check_equal "cancels the jobs it had submitted" \
  "-- $((100 + before + 1)) $((100 + before + 2))" "${cancelled[*]}"

echo "== wrong command lines and failed plans submit nothing"
# expect STATUS WHAT ARGS...
expect() {
  local expected=$1 what=$2 before
  shift 2
  before=$(calls)
  submit "$@"
  check_equal "$what: exit status" "$expected" "$status"
  check_equal "$what: nothing submitted" "$before" "$(calls)"
}
expect 2 "no arguments"
expect 2 "no WORKDIR" "$input" out.mp4
expect 2 "empty OUTPUT" "$input" "" "$tmp/w5"
expect 2 "zero CPUs" --analyse-cpus 0 "$input" out.mp4 "$tmp/w5"
expect 2 "an unknown submit option" --bogus "$input" out.mp4 "$tmp/w5"
expect 2 "a wrong option for the plan" "$input" out.mp4 "$tmp/w5" --segments 0
expect 1 "a plan for another conversion in WORKDIR" "$input" out.mp4 "$work" --crf 30
check_contains "says the plan failed" "the plan failed (exit status 1); nothing was submitted" "$err"
expect 1 "a missing program" --program "$tmp/none" "$input" out.mp4 "$tmp/w5"
expect 1 "a backslash in WORKDIR" "$input" out.mp4 "$tmp/w\\5"
submit --help
check_contains "--help shows the usage" "Usage: convert.sh [SUBMIT OPTIONS] INPUT OUTPUT WORKDIR" "$out"

finish
