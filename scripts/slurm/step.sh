#!/usr/bin/env bash
# One step of a segmented conversion, run by Slurm as a batch job; convert.sh
# submits it. Usage: step.sh PROGRAM STEP WORKDIR
# The tasks of a job array run their own segment, the array index.
#
# sbatch sends this file's text to the cluster at submission, so it need not
# be on a shared file system; PROGRAM must exist at the same path on every node.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "Usage: step.sh PROGRAM STEP WORKDIR" >&2
  exit 2
fi
program=$1 step=$2 workdir=$3

args=("$step" "$workdir")
what=$step
if [ -n "${SLURM_ARRAY_TASK_ID:-}" ]; then
  args+=(--segment "$SLURM_ARRAY_TASK_ID")
  what="$step, segment $SLURM_ARRAY_TASK_ID"
fi

# The first line of every log says what ran where, for whoever reads it after a failure.
echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) $what on $(hostname), job ${SLURM_JOB_ID:-?}" >&2
exec "$program" "${args[@]}"
