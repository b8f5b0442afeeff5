#!/usr/bin/env bash
# Installs the Debian packages the build needs (help2man makes the manual
# pages; build-essential brings dpkg-dev, which the Debian package needs);
# with --tests also what the tests and benchmarks need (GoogleTest, Google
# Benchmark, man-db and bash-completion for the tests of what is installed,
# Slurm and munge for the cluster tests).
# Does nothing (and needs no network) when every package is already present.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libavdevice-dev
  ffmpeg
  libcli11-dev libfmt-dev zlib1g-dev libicu-dev
  help2man
)
if [ "${1:-}" = "--tests" ]; then
  packages+=(
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # libx264's own option parser checks the instruction-set lists handed to it.
    libx264-dev
    time file man-db bash-completion
    # The cluster tests start their own single-node Slurm from these. Installing
    # them starts no daemon where no init system runs (containers, CI); elsewhere
    # only munged, with the package's own key, since slurmctld and slurmd wait
    # for an /etc/slurm/slurm.conf that nothing here writes.
    slurm-wlm munge
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
