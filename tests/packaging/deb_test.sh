#!/usr/bin/env bash
# The Debian package CPack builds from this build tree, read with dpkg-deb:
# its name, version and fields, exactly the listed files under /usr (root's,
# binaries stripped), and Depends that name run-time libraries only, so that
# installing it pulls in FFmpeg's libraries and nothing of the build; then
# lintian, Debian's own checks of a package, finds no errors.
#   deb_test.sh BUILD_DIR VERSION CPACK INSTALLED_FILES_LIST
set -euo pipefail
build="$1"
version="$2"
cpack="$3"
expected_list="$4"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack -G DEB"; exit 1; }

arch="$(dpkg --print-architecture)"
deb="$work/out/vantor-convert_${version}_${arch}.deb"
[ -f "$deb" ] || { ls -l "$work/out"; echo "FAIL: no $(basename "$deb")"; exit 1; }

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = vantor-convert ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = video ] || fail "Section: $(field Section)"
grep -qE '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' <<< "$(field Maintainer)" || fail "Maintainer: $(field Maintainer)"
[ -n "$(field Description)" ] || fail "no Description"

# Regular files: the install list under /usr, nothing else, all root's.
contents="$(dpkg-deb --contents "$deb")"
files="$(awk '$1 ~ /^-/ { print $6 }' <<< "$contents" | sed 's|^\./usr/||' | LC_ALL=C sort)"
expected="$(LC_ALL=C sort "$expected_list")"
[ "$files" = "$expected" ] ||
  fail "package files differ from $expected_list:"$'\n'"$(diff <(echo "$expected") <(echo "$files") || true)"
owners="$(awk '{ print $2 }' <<< "$contents" | sort -u)"
[ "$owners" = root/root ] || fail "owners in the package: $owners"
awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { bad = 1; print } END { exit bad }' <<< "$contents" ||
  fail "folders that are not drwxr-xr-x (above)"

dpkg-deb --extract "$deb" "$work/root"
for program in vantor-convert vantor-dravel vantor-segment; do
  grep -q ', stripped' <<< "$(file "$work/root/usr/bin/$program")" || fail "$program is not stripped"
  [ "$("$work/root/usr/bin/$program" --version | head -n 1)" = "$program $version" ] ||
    fail "the packaged $program does not run"
done
for page in "$work"/root/usr/share/man/man1/*.gz; do
  gzip -t "$page" || fail "$page is not a valid gzip file"
done

# Depends: what dpkg-shlibdeps found, each a package of run-time libraries
# (Debian's section "libs") that is installed here, among them FFmpeg's.
depends="$(field Depends)"
mapfile -t names < <(tr ',|' '\n\n' <<< "$depends" | sed -E 's/^ *([^ ]+).*/\1/' | sed '/^$/d')
[ ${#names[@]} -gt 0 ] || fail "no Depends"
for name in "${names[@]}"; do
  section="$(dpkg-query --show --showformat='${Section}' "$name" 2> /dev/null || true)"
  [ "$section" = libs ] || fail "Depends names $name (section [$section]), not an installed run-time library"
  case "$name" in
    *-dev | *gtest* | *gmock* | *benchmark* | libasan* | libubsan*) fail "Depends names the build's $name" ;;
  esac
done
for library in libavcodec libavformat libavutil libswscale libavdevice libc6 libstdc++6; do
  grep -qE "^${library//+/\\+}[0-9]*$" < <(printf '%s\n' "${names[@]}") || fail "Depends has no $library: $depends"
done

# lintian's warnings and notes (such as the hardening flags of the build) are
# shown but left to whoever ships the package; its errors fail the test.
if ! command -v lintian > /dev/null; then
  fail "lintian is not installed (scripts/install-deps.sh --tests installs it)"
elif lintian --fail-on error "$deb" > "$work/lintian.log" 2>&1; then
  sed -n 's/^[WIP]: /lintian: &/p' "$work/lintian.log"
else
  fail "lintian reports errors:"$'\n'"$(grep -v 'running with root privileges' "$work/lintian.log")"
fi

if [ "$failures" -ne 0 ]; then
  echo "Depends: $depends"
  echo "$failures package checks failed"
  exit 1
fi
echo "Depends: $depends"
echo "cpack -G DEB: all checks passed"
