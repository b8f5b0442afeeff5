#!/usr/bin/env bash
# A stand-in for vantor-segment that tests the Slurm submission script
# (scripts/slurm/convert.sh) without the real program. It keeps the command
# contract - the five steps, exit status 0/1/2, "Error: ..." on failure, and a
# finished step ends at once when run again - and does no video work of its own:
#   - each step checks that the steps it needs have finished, and fails if not,
#     so jobs started in the wrong order fail the run;
#   - every step appends "STEP[ SEGMENT] ran" or "... skipped" to WORKDIR/steps.log;
#   - join makes the output with $VANTOR_CONVERT and the options given to plan;
#   - VANTOR_STUB_FAIL="STEP[ SEGMENT]" makes that step fail while it is set.
set -euo pipefail

usage_error() { echo "segment_stub: $1" >&2; exit 2; }
fail() { echo "Error: $1" >&2; exit 1; }

[ $# -ge 2 ] || usage_error "usage: segment_stub.sh STEP WORKDIR ..."
step=$1 workdir=$2
shift 2

record() { printf '%s\n' "$1" >> "$workdir/steps.log"; }
finished() { [ -e "$workdir/done/$1" ]; }

plan() {
  [ $# -ge 1 ] || usage_error "plan needs INPUT"
  local args=("$@") segments=2 i
  for ((i = 1; i < ${#args[@]}; i++)); do
    case ${args[i]} in
      --segments) segments=${args[i + 1]:-} ;;
      --segments=*) segments=${args[i]#--segments=} ;;
    esac
  done
  [[ $segments =~ ^[1-9][0-9]*$ ]] || usage_error "--segments needs a positive number"
  if [ -e "$workdir/plan.args" ]; then
    printf '%s\0' "${args[@]}" | cmp -s - "$workdir/plan.args" ||
      fail "plan: $workdir holds the plan of another conversion"
    record "plan skipped"
  else
    mkdir -p "$workdir/done"
    printf '%s\0' "${args[@]}" > "$workdir/plan.args"
    echo "$segments" > "$workdir/segments"
    record "plan ran"
  fi
  cat "$workdir/segments"
}

# run_step NAME NEEDS...: records NAME and marks it done, unless it was done
# before; fails when one of NEEDS has not finished or when asked to.
run_step() {
  local name=$1 need
  shift
  if finished "$name"; then
    record "$name skipped"
    return
  fi
  for need in "$@"; do
    finished "$need" || fail "$name: $need has not finished"
  done
  [ "${VANTOR_STUB_FAIL:-}" != "$name" ] || fail "$name failed (asked to by VANTOR_STUB_FAIL)"
  if [ "$name" = join ]; then make_output; fi
  touch "$workdir/done/$name"
  record "$name ran"
}

make_output() {
  local args=() input output options=() i
  mapfile -d '' -t args < "$workdir/plan.args"
  input=${args[0]}
  for ((i = 1; i < ${#args[@]}; i++)); do
    case ${args[i]} in
      -o | --output) output=${args[i + 1]}; i=$((i + 1)) ;;
      --segments) i=$((i + 1)) ;;
      --segments=*) ;;
      *) options+=("${args[i]}") ;;
    esac
  done
  [ -n "${VANTOR_CONVERT:-}" ] || fail "join: VANTOR_CONVERT is not set"
  "$VANTOR_CONVERT" "$input" -o "$output" "${options[@]}" || fail "join: vantor-convert failed"
}

[ "$step" = plan ] || [ -e "$workdir/plan.args" ] || fail "$step: $workdir holds no plan"
segments=$(cat "$workdir/segments" 2>/dev/null || true)
all() { local i; for ((i = 0; i < segments; i++)); do echo "$1 $i"; done; }

segment_argument() {
  if [ $# -ne 2 ] || [ "$1" != --segment ]; then usage_error "$step needs --segment I"; fi
  if ! [[ $2 =~ ^[0-9]+$ ]] || [ "$2" -ge "$segments" ]; then
    usage_error "segment $2 is not in 0..$((segments - 1))"
  fi
  echo "$2"
}

case $step in
  plan) plan "$@" ;;
  analyse) segment=$(segment_argument "$@"); run_step "analyse $segment" ;;
  reduce) mapfile -t needs < <(all analyse); run_step reduce "${needs[@]}" ;;
  encode) segment=$(segment_argument "$@"); run_step "encode $segment" reduce ;;
  join) mapfile -t needs < <(all encode); run_step join "${needs[@]}" ;;
  *) usage_error "unknown step $step" ;;
esac
