#!/usr/bin/env bash
# `cmake --install` of this build tree into a fresh prefix, as a user without
# root would: exactly the listed files, nothing written outside the prefix,
# and the installed programs, manual pages and completions work from there,
# run from another folder with only the prefix's bin/ added to PATH.
#   install_test.sh BUILD_DIR VERSION CMAKE INSTALLED_FILES_LIST
set -euo pipefail
build="$1"
version="$2"
cmake="$3"
expected_list="$4"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" ||
  { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }

# Nothing outside the prefix (the manifest names every file written).
if grep -v "^$prefix/" "$build/install_manifest.txt"; then
  fail "files installed outside the prefix (above)"
fi

installed="$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)"
expected="$(LC_ALL=C sort "$expected_list")"
[ "$installed" = "$expected" ] ||
  fail "installed files differ from $expected_list:"$'\n'"$(diff <(echo "$expected") <(echo "$installed") || true)"

for program in vantor-convert vantor-dravel vantor-segment; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not executable"
done
while read -r file; do
  case "$file" in
    bin/*) ;;
    *) [ "$(stat -c %a "$prefix/$file")" = 644 ] || fail "$file has mode $(stat -c %a "$prefix/$file")" ;;
  esac
done < "$expected_list"

# The programs, by name from PATH, in a folder of their own.
mkdir "$work/run"
cd "$work/run"
export PATH="$prefix/bin:$PATH"

for program in vantor-convert vantor-dravel vantor-segment; do
  [ "$(command -v "$program")" = "$prefix/bin/$program" ] || fail "$program is not found in the prefix"
  out="$("$program" --version)" || fail "$program --version exits with $?"
  first_line="$(head -n 1 <<< "$out")"
  [ "$first_line" = "$program $version" ] || fail "$program --version begins [$first_line]"
  for library in libavcodec libavformat libavutil libx264; do
    grep -qE "^  $library +[0-9a-z]" <<< "$out" || fail "$program --version names no $library:"$'\n'"$out"
  done
  grep -q "^Usage: $program " <<< "$("$program" --help)" || fail "$program --help has no usage line"
done
grep -qE '^  libaom-av1 +libaom v?[0-9]+\.[0-9]+' <<< "$(vantor-convert --version)" ||
  fail "vantor-convert --version gives no libaom version"

# A tiny conversion: output and sidecar in the current folder, every frame
# encoded, the sidecar readable by the installed vantor-dravel.
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc2=size=64x48:rate=10:duration=1 \
  -c:v libx264 -pix_fmt yuv420p clip.mp4
if vantor-convert clip.mp4 2> convert.log; then
  frames="$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
    -of default=nw=1:nk=1 clip_vantor.mp4)"
  [ "$frames" = 10 ] || fail "clip_vantor.mp4 decodes to [$frames] frames, not 10"
  vantor-dravel info clip_vantor.dravel > info.txt || fail "vantor-dravel info fails"
  grep -q "64x48" info.txt || fail "vantor-dravel info does not give the picture size:"$'\n'"$(cat info.txt)"
else
  fail "vantor-convert clip.mp4 exits with $?:"$'\n'"$(cat convert.log)"
fi

# The manual pages: found by man under the prefix, render without a groff
# warning, and have the sections a user looks for.
for program in vantor-convert vantor-dravel vantor-segment; do
  page="$prefix/share/man/man1/$program.1.gz"
  found="$(MANPATH="$prefix/share/man" man -w "$program")" || fail "man -w $program finds nothing"
  [ "$found" = "$page" ] || fail "man -w $program gives [$found]"
  warnings="$(zcat "$page" | groff -k -man -Tutf8 -ww -z 2>&1)"
  [ -z "$warnings" ] || fail "groff warns about $program.1:"$'\n'"$warnings"
  grep -q "^\.TH ${program^^} \"1\" \".*\" \"$program $version\"" <<< "$(zcat "$page")" ||
    fail "$program.1 has no title line for version $version"
  text="$(MANWIDTH=80 man -l "$page" 2> /dev/null | col -b)"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
    grep -qx "$section" <<< "$text" || fail "$program.1 has no $section section"
  done
  # An option of the help (for vantor-dravel a subcommand's, for vantor-segment
  # a step's), and the
  # description the page adds to the help's (help2man drops it silently when
  # its place is not found).
  case "$program" in
    vantor-convert) details=("--temp-dir TEMP_DIR" "Pass 2 decodes the input again") ;;
    vantor-dravel) details=("vantor-dravel heatmap [OPTIONS] FILE" "reads one back") ;;
    vantor-segment) details=("vantor-segment encode WORKDIR --segment I" "the join's") ;;
  esac
  for detail in "${details[@]}"; do
    grep -qF -- "$detail" <<< "$text" || fail "$program.1 does not give [$detail]"
  done
done

# The installed completion is the one bash-completion would load by name.
bash -c 'source /usr/share/bash-completion/bash_completion &&
         source "$1/share/bash-completion/completions/vantor-convert" &&
         complete -p vantor-convert' _ "$prefix" > /dev/null ||
  fail "the installed completion does not register for vantor-convert"

if [ "$failures" -ne 0 ]; then
  echo "$failures install checks failed"
  exit 1
fi
echo "cmake --install: all checks passed"
