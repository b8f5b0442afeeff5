#!/usr/bin/env bash
# Runs one conversion on a Slurm cluster with vantor-segment.
#
# The plan is made here, on the submitting host: its segment count sizes the
# job arrays, and a wrong option or an unreadable input is reported at once,
# before anything is queued. The steps are then submitted as jobs that wait
# for each other:
#   analyse (one array task per segment) -> reduce -> encode (one array task
#   per segment) -> join
# A failed task cancels the jobs waiting for it. Running the same command again
# resumes: the program ends every step it finished earlier at once, so only
# what failed or never ran is done again.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

usage() {
  cat <<'EOF'
Usage: convert.sh [SUBMIT OPTIONS] INPUT OUTPUT WORKDIR [CONVERT OPTIONS]

Converts INPUT to OUTPUT on a Slurm cluster: makes the plan in WORKDIR here,
then submits analyse (one array task per segment), reduce, encode (one array
task per segment) and join, each waiting for the step before it, and prints
their job ids. INPUT, OUTPUT and WORKDIR must be on a file system every node
shares. Run the same command again to resume after a failed task.

CONVERT OPTIONS are vantor-convert's options (--codec, --crf, --threads, ...)
and --segments K; they go to "vantor-segment plan".

Submit options:
  --program PATH        the vantor-segment to run, at this path on every node
                        (default: $VANTOR_SEGMENT, else vantor-segment on PATH)
  --partition NAME      partition for every job
  --time LIMIT          time limit for every job (as sbatch --time takes it)
  --analyse-time LIMIT  time limit for each analyse task (default: --time)
  --encode-time LIMIT   time limit for each encode task (default: --time)
  --analyse-cpus N      CPUs for each analyse task (default 2)
  --encode-cpus N       CPUs for each encode task (default: N of --threads N,
                        else 4)
  --sbatch-option OPT   one more sbatch argument for every job, for example
                        --sbatch-option=--account=video; may be repeated
  -h, --help            show this help and exit

sbatch's own SBATCH_* environment variables (SBATCH_PARTITION, SBATCH_ACCOUNT,
SBATCH_QOS, ...) apply to every job too; the options above take precedence.
Default CPU counts are lowered to the largest node of the partition.
Logs: WORKDIR/slurm/STEP[-SEGMENT]-jobID.out
EOF
}

usage_error() {
  echo "convert.sh: $1" >&2
  echo "Run convert.sh --help for the options." >&2
  exit 2
}

fail() {
  echo "Error: $1" >&2
  exit 1
}

is_count() { [[ $1 =~ ^[1-9][0-9]*$ ]]; }

program=${VANTOR_SEGMENT:-}
partition=
time_limit=
analyse_time=
encode_time=
analyse_cpus=
encode_cpus=
sbatch_extra=()

set_option() {
  local name=$1 value=$2
  case $name in
    --program) program=$value ;;
    --partition) partition=$value ;;
    --time) time_limit=$value ;;
    --analyse-time) analyse_time=$value ;;
    --encode-time) encode_time=$value ;;
    --analyse-cpus | --encode-cpus)
      is_count "$value" || usage_error "$name needs a positive whole number, not \"$value\""
      if [ "$name" = --analyse-cpus ]; then analyse_cpus=$value; else encode_cpus=$value; fi ;;
    --sbatch-option) sbatch_extra+=("$value") ;;
  esac
}

while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --) shift; break ;;
    --program | --partition | --time | --analyse-time | --encode-time | --analyse-cpus | \
      --encode-cpus | --sbatch-option)
      [ $# -ge 2 ] || usage_error "$1 needs a value"
      set_option "$1" "$2"
      shift 2 ;;
    --program=* | --partition=* | --time=* | --analyse-time=* | --encode-time=* | \
      --analyse-cpus=* | --encode-cpus=* | --sbatch-option=*)
      set_option "${1%%=*}" "${1#*=}"
      shift ;;
    -*) usage_error "unknown option $1 (vantor-convert's options go after WORKDIR)" ;;
    *) break ;;
  esac
done

[ $# -ge 3 ] || usage_error "INPUT, OUTPUT and WORKDIR are required"
input=$1 output=$2 workdir=$3
shift 3
convert_options=("$@")
if [ -z "$input" ] || [ -z "$output" ] || [ -z "$workdir" ]; then
  usage_error "INPUT, OUTPUT and WORKDIR must not be empty"
fi

# Jobs start in this directory only if every node has it, so every path they
# get is absolute. Names with a scheme ("file:a.mp4") are FFmpeg's and stay as given.
absolute() {
  local -n path=$1
  if [[ $path != /* && ! $path =~ ^[A-Za-z][A-Za-z0-9+.-]*: ]]; then
    path="$PWD/$path"
  fi
}
absolute input
absolute output
[[ $workdir == /* ]] || workdir="$PWD/$workdir"
logs="$workdir/slurm"
# sbatch reads % in log names as a pattern (%% is a plain %); a backslash turns
# every pattern off, so the tasks' logs would all get one name.
[[ $logs != *\\* ]] || fail "WORKDIR must not contain a backslash: Slurm reads it in the log file names"
log_pattern=${logs//%/%%}

command -v sbatch >/dev/null || fail "sbatch not found: run this on a host of the Slurm cluster"
if [ -z "$program" ]; then
  program=$(command -v vantor-segment) ||
    fail "vantor-segment not found on PATH: give its path with --program PATH"
fi
[[ $program == /* ]] || program="$PWD/$program"
if [ ! -f "$program" ] || [ ! -x "$program" ]; then fail "not an executable program: $program"; fi

# Two submissions working in one WORKDIR at once would do every step twice.
jobs_file="$logs/jobs"
if [ -s "$jobs_file" ]; then
  earlier=()
  while read -r _ id; do earlier+=("$id"); done < "$jobs_file"
  queued=$(squeue --noheader --format=%F --user="$(id -un)") ||
    fail "cannot ask Slurm which jobs of the earlier submission are still queued (squeue failed)"
  still=()
  for id in "${earlier[@]}"; do
    if grep -qxF -- "$id" <<< "$queued"; then still+=("$id"); fi
  done
  if [ ${#still[@]} -gt 0 ]; then
    fail "jobs of an earlier submission for $workdir are still queued or running: ${still[*]}; wait for them to end, or cancel them with: scancel ${still[*]}"
  fi
fi

# The plan's only line on standard output is the segment count; its reports go
# straight to the user's standard error.
status=0
segments=$("$program" plan "$workdir" "$input" -o "$output" "${convert_options[@]}") || status=$?
if [ "$status" -ne 0 ]; then
  echo "convert.sh: the plan failed (exit status $status); nothing was submitted" >&2
  if [ "$status" -eq 2 ]; then exit 2; fi
  exit 1
fi
is_count "$segments" || fail "the plan printed \"$segments\" instead of the number of segments"
last=$((segments - 1))

# CPUs: an encode task runs the encoder with the threads it was given, so it
# asks for that many; the defaults must fit on some node of the partition.
threads=
for ((i = 0; i < ${#convert_options[@]}; i++)); do
  case ${convert_options[i]} in
    --threads) threads=${convert_options[i + 1]:-} ;;
    --threads=*) threads=${convert_options[i]#--threads=} ;;
  esac
done
largest_node_cpus() {
  local part=${partition:-${SBATCH_PARTITION:-}} counts which=()
  if [ -n "$part" ]; then which=(--partition="$part"); fi
  counts=$(sinfo --noheader --format=%c "${which[@]}" 2>/dev/null) || return 0
  tr -cs '0-9' '\n' <<< "$counts" | sort -n | tail -n 1
}
largest=$(largest_node_cpus)
default_cpus() {
  if is_count "${largest:-}" && [ "$1" -gt "$largest" ]; then echo "$largest"; else echo "$1"; fi
}
if [ -z "$analyse_cpus" ]; then analyse_cpus=$(default_cpus 2); fi
if [ -z "$encode_cpus" ]; then
  if is_count "${threads:-}"; then encode_cpus=$threads; else encode_cpus=$(default_cpus 4); fi
fi

stem=$(basename -- "$output")
stem=${stem//[^A-Za-z0-9._-]/_}
common=(--parsable --kill-on-invalid-dep=yes)
if [ -n "$partition" ]; then common+=(--partition="$partition"); fi
common+=("${sbatch_extra[@]}")
# time_limit_for LIMIT: the sbatch option for LIMIT in ${limit[@]}, none when empty.
limit=()
time_limit_for() { limit=(); if [ -n "$1" ]; then limit=(--time="$1"); fi; }

mkdir -p -- "$logs"
: > "$jobs_file"
submitted=()
cancel_submitted() {
  if [ ${#submitted[@]} -gt 0 ]; then
    scancel -- "${submitted[@]}" ||
      echo "convert.sh: could not cancel jobs ${submitted[*]}; cancel them with scancel" >&2
  fi
}

# submit STEP [SBATCH OPTIONS...]: queues one step; its job id goes to $job.
job=
submit() {
  local step=$1 reply
  shift
  if ! reply=$(sbatch "${common[@]}" --job-name="$step:$stem" "$@" \
                 "$here/step.sh" "$program" "$step" "$workdir"); then
    cancel_submitted
    fail "sbatch did not take the $step step; the jobs submitted before it were cancelled"
  fi
  job=${reply%%;*}
  if ! is_count "$job"; then
    cancel_submitted
    fail "sbatch answered \"$reply\" instead of a job id for the $step step"
  fi
  submitted+=("$job")
  printf '%s %s\n' "$step" "$job" >> "$jobs_file"
}

time_limit_for "${analyse_time:-$time_limit}"
submit analyse --array="0-$last" --cpus-per-task="$analyse_cpus" "${limit[@]}" \
  --output="$log_pattern/analyse-%a-job%A.out"
analyse_job=$job

time_limit_for "$time_limit"
submit reduce --dependency="afterok:$analyse_job" --cpus-per-task=1 "${limit[@]}" \
  --output="$log_pattern/reduce-job%j.out"
reduce_job=$job

time_limit_for "${encode_time:-$time_limit}"
submit encode --array="0-$last" --dependency="afterok:$reduce_job" \
  --cpus-per-task="$encode_cpus" "${limit[@]}" --output="$log_pattern/encode-%a-job%A.out"
encode_job=$job

time_limit_for "$time_limit"
submit join --dependency="afterok:$encode_job" --cpus-per-task=1 "${limit[@]}" \
  --output="$log_pattern/join-job%j.out"
join_job=$job

printf 'analyse %s (array 0-%s)\nreduce %s\nencode %s (array 0-%s)\njoin %s\n' \
  "$analyse_job" "$last" "$reduce_job" "$encode_job" "$last" "$join_job"
echo "Submitted $segments segments. $output appears when job $join_job ends; logs are in $logs/." >&2
echo "If a task fails, its log ends with the error; run the same command again to resume." >&2
