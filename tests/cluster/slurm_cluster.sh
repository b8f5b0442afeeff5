# shellcheck shell=bash
# A single-node Slurm cluster on this machine for the tests (sourced), from
# Debian's slurm-wlm and munge packages and nothing of their own set-up: its
# own munge key and munged, a slurm.conf naming this host with its real CPUs
# and memory, slurmctld and slurmd, all with their state, spool, sockets, pid
# files and logs in one temporary directory and on free ports, so it needs no
# systemd, touches nothing in /etc and can run beside another such cluster.
#
#   cluster_require            skips the test (status 77) without root or the packages
#   cluster_start              starts it; SLURM_CONF points the Slurm commands at it
#   cluster_wait_for_jobs S    waits up to S seconds until no job is queued or running
#   cluster_stop               cancels every job, stops the daemons, removes the directory
#   cluster_dump_logs          prints the daemons' logs, for a failed test
#
# Callers run cluster_stop from an EXIT trap, so nothing is left behind.

cluster_dir=
cluster_node=

cluster_require() {
  local missing=() command
  for command in munged mungekey slurmctld slurmd sbatch squeue sinfo scancel; do
    command -v "$command" > /dev/null || missing+=("$command")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    skip_test "Slurm is not installed (missing: ${missing[*]}); scripts/install-deps.sh installs slurm-wlm and munge"
  fi
  if [ "$(id -u)" -ne 0 ]; then
    skip_test "starting Slurm's daemons needs root"
  fi
}

# A TCP port nobody listens on, from /proc (no ss or netstat in a bare container).
cluster_free_port() {
  local -A listening=()
  local hex port
  while read -r hex; do
    listening[$((16#$hex))]=1
  done < <(awk '$4 == "0A" { split($2, a, ":"); print a[2] }' /proc/net/tcp /proc/net/tcp6 2> /dev/null)
  while :; do
    port=$((20000 + RANDOM % 30000))
    if [ -z "${listening[$port]:-}" ] && [ -z "${listening[$((port + 1))]:-}" ]; then
      echo "$port"
      return
    fi
  done
}

# cluster_wait_for TIMEOUT WHAT COMMAND...: polls COMMAND until it succeeds.
cluster_wait_for() {
  local timeout=$1 what=$2 start=$SECONDS
  shift 2
  until "$@"; do
    if [ $((SECONDS - start)) -ge "$timeout" ]; then
      echo "The Slurm test cluster: no $what after ${timeout} s" >&2
      return 1
    fi
    sleep 0.5
  done
}

cluster_node_idle() { [ "$(sinfo --noheader --nodes="$cluster_node" --format=%T 2> /dev/null)" = idle ]; }
cluster_pid_file_written() { [ -s "$1" ]; }
cluster_queue_empty() {
  local queued
  queued=$(squeue --noheader --format=%i) && [ -z "$queued" ]
}

cluster_start() {
  cluster_dir=$(mktemp -d "${TMPDIR:-/tmp}/vantor-slurm.XXXXXX")
  # munged wants every directory above its socket searchable by all.
  chmod 0711 "$cluster_dir"
  mkdir -m 0755 "$cluster_dir/run" "$cluster_dir/log"
  mkdir "$cluster_dir/state" "$cluster_dir/spool"
  local d=$cluster_dir

  mungekey --create --keyfile="$d/munge.key" || return 1
  munged --socket="$d/run/munge.sock" --key-file="$d/munge.key" --pid-file="$d/run/munged.pid" \
    --log-file="$d/log/munged.log" --seed-file="$d/munged.seed" < /dev/null >> "$d/log/start.log" 2>&1 ||
    { echo "munged did not start" >&2; return 1; }
  cluster_wait_for 30 "munged pid file" cluster_pid_file_written "$d/run/munged.pid" || return 1

  # This host as slurmd sees it: its name, CPUs, their layout and the memory.
  # slurmctld finds itself under the same name.
  local node_line port
  node_line=$(slurmd -C | grep '^NodeName=') || { echo "slurmd -C failed" >&2; return 1; }
  cluster_node=${node_line%% *}
  cluster_node=${cluster_node#NodeName=}
  port=$(cluster_free_port)
  cat > "$d/slurm.conf" <<EOF
ClusterName=vantortest
SlurmctldHost=$cluster_node(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$d/run/munge.sock
StateSaveLocation=$d/state
SlurmdSpoolDir=$d/spool
SlurmctldPidFile=$d/run/slurmctld.pid
SlurmdPidFile=$d/run/slurmd.pid
SlurmctldLogFile=$d/log/slurmctld.log
SlurmdLogFile=$d/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
$node_line NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=vantor Nodes=$cluster_node Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF="$d/slurm.conf"

  slurmctld -f "$SLURM_CONF" < /dev/null >> "$d/log/start.log" 2>&1 ||
    { echo "slurmctld did not start" >&2; return 1; }
  cluster_wait_for 30 "slurmctld pid file" cluster_pid_file_written "$d/run/slurmctld.pid" || return 1
  slurmd -f "$SLURM_CONF" -N "$cluster_node" < /dev/null >> "$d/log/start.log" 2>&1 ||
    { echo "slurmd did not start" >&2; return 1; }
  cluster_wait_for 30 "slurmd pid file" cluster_pid_file_written "$d/run/slurmd.pid" || return 1
  cluster_wait_for 60 "idle node $cluster_node" cluster_node_idle || return 1
  echo "Slurm test cluster: node $cluster_node idle ($node_line), controller on port $port, in $d"
}

cluster_wait_for_jobs() {
  cluster_wait_for "$1" "empty queue" cluster_queue_empty
}

# cluster_stop_pid FILE: stops the daemon of a pid file, by force after 20 s.
cluster_stop_pid() {
  local pid
  pid=$(cat "$1" 2> /dev/null) || return 0
  [[ $pid =~ ^[0-9]+$ ]] || return 0
  kill "$pid" 2> /dev/null || return 0
  local waited=0
  while kill -0 "$pid" 2> /dev/null && [ $waited -lt 40 ]; do
    sleep 0.5
    waited=$((waited + 1))
  done
  kill -9 "$pid" 2> /dev/null || true
}

# The step daemons of this cluster: those whose working directory is in ours.
cluster_step_daemons() {
  local proc
  for proc in /proc/[0-9]*; do
    [ "$(cat "$proc/comm" 2> /dev/null)" = slurmstepd ] || continue
    [[ "$(readlink "$proc/cwd" 2> /dev/null)" == "$cluster_dir"/* ]] || continue
    echo "${proc#/proc/}"
  done
}
cluster_no_step_daemons() { [ -z "$(cluster_step_daemons)" ]; }

# A step daemon finishes its job's clean-up on its own; one that has not after
# 10 s is stopped by force.
cluster_stop_step_daemons() {
  cluster_wait_for 10 "end of the step daemons" cluster_no_step_daemons 2> /dev/null && return
  local pid
  for pid in $(cluster_step_daemons); do kill -9 "$pid" 2> /dev/null || true; done
}

cluster_stop() {
  [ -n "$cluster_dir" ] && [ -d "$cluster_dir" ] || return 0
  if [ -s "$cluster_dir/run/slurmctld.pid" ]; then
    scancel --user="$(id -un)" 2> /dev/null || true
    cluster_wait_for 30 "empty queue after cancelling" cluster_queue_empty 2> /dev/null || true
  fi
  cluster_stop_pid "$cluster_dir/run/slurmd.pid"
  cluster_stop_pid "$cluster_dir/run/slurmctld.pid"
  cluster_stop_step_daemons
  cluster_stop_pid "$cluster_dir/run/munged.pid"
  rm -rf "$cluster_dir"
  cluster_dir=
}

cluster_dump_logs() {
  [ -n "$cluster_dir" ] || return 0
  local log
  for log in "$cluster_dir"/log/*.log; do
    echo "---- $(basename "$log") (last 40 lines)"
    tail -n 40 "$log"
  done
  echo "---- queue"
  squeue 2>&1 || true
  sinfo -R 2>&1 || true
}
