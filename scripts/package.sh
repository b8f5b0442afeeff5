#!/usr/bin/env bash
# Builds the Debian package from this checkout: an optimised build without
# tests and benchmarks in build-package/, then `cpack -G DEB`; the package is
# written to out/ and its name printed.
#   bash scripts/package.sh
#   VANTOR_PACKAGE_MAINTAINER="Name <address>" bash scripts/package.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$root/scripts/install-deps.sh"

build="$root/build-package"
maintainer=()
if [ -n "${VANTOR_PACKAGE_MAINTAINER:-}" ]; then
  maintainer=("-DVANTOR_PACKAGE_MAINTAINER=$VANTOR_PACKAGE_MAINTAINER")
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DVANTOR_BUILD_TESTS=OFF -DVANTOR_BUILD_BENCH=OFF "${maintainer[@]}" >&2
cmake --build "$build" -j "$(nproc)" >&2
mkdir -p "$root/out"
log="$(cd "$build" && cpack -G DEB -B "$root/out")" || { echo "$log" >&2; exit 1; }
echo "$log" >&2
rm -rf "$root/out/_CPack_Packages"
# cpack: "CPack: - package: PATH generated."
sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' <<< "$log"
