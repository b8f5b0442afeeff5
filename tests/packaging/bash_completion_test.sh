#!/usr/bin/env bash
# The bash completions, loaded as bash-completion loads them and called the
# way bash calls them (COMP_WORDS, COMP_CWORD, COMP_LINE, COMP_POINT), in a
# folder of files with various extensions; and their option lists against the
# programs' own help, so an option added to a program without its completion
# fails here.
#   bash_completion_test.sh COMPLETION_DIR VANTOR_CONVERT VANTOR_DRAVEL VANTOR_SEGMENT
set -euo pipefail
completions="$1"
vantor_convert="$2"
vantor_dravel="$3"
vantor_segment="$4"

framework=/usr/share/bash-completion/bash_completion
[ -r "$framework" ] || { echo "FAIL: $framework missing (install bash-completion)"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
touch clip.mp4 CLIP2.MKV notes.txt run.dravel sheet.png
mkdir media

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The replies for a command line whose last word is the one being completed,
# sorted, one per line.
replies() {
  local program="$1"; shift
  bash -c '
    source "$1" && source "$2" || exit 1
    function=$3; shift 3
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function"
    printf "%s\n" "${COMPREPLY[@]}"' \
    replies "$framework" "$completions/$program" "_${program//-/_}" "$program" "$@" | sed '/^$/d' | LC_ALL=C sort
}

# expected replies (space-separated, any order) | the words after the program
check() {
  local program="$1" expected="$2"; shift 2
  local got want
  got="$(replies "$program" "$@" | tr '\n' ' ')"
  want=""
  [ -z "$expected" ] || want="$(printf '%s\n' $expected | LC_ALL=C sort | tr '\n' ' ')"
  [ "$got" = "$want" ] || fail "$program $* -> [$got], expected [$want]"
}

# Videos, sidecars and pictures by extension (upper case too), folders always.
check vantor-convert "CLIP2.MKV clip.mp4 media"       ""
check vantor-convert "CLIP2.MKV clip.mp4 media"       --crf 20 ""
check vantor-convert "CLIP2.MKV clip.mp4 media"       clip.mp4 -o ""
check vantor-convert "media run.dravel"               clip.mp4 --dravel ""
check vantor-convert "media"                          --temp-dir ""
check vantor-convert "av1 h264"                       --codec ""
check vantor-convert "av1"                            --codec=a
check vantor-convert "0 1 2 3"                        --dravel-mode ""
check vantor-convert "4 8"                            --block-size ""
check vantor-convert "v2 v3 v4"                       --interlaced --interlace-type ""
check vantor-convert "vmaf vmaf-neg"                  --measure v
check vantor-convert "psnr ssim vmaf vmaf-neg"        clip.mp4 --measure ""
check vantor-convert "vmaf= vmaf-neg="                --target vm
check vantor-convert ""                               --crf ""
check vantor-convert ""                               --strength ""
check vantor-convert "--adaptive --adaptive-range"    clip.mp4 --ad
check vantor-dravel  "frames heatmap info overlay"    ""
check vantor-dravel  "heatmap"                        he
check vantor-dravel  "-V -h --help --version"         -
check vantor-dravel  "media run.dravel"               info ""
check vantor-dravel  ""                               info run.dravel ""
check vantor-dravel  "--csv --help --json -h"         frames run.dravel -
check vantor-dravel  "media sheet.png"                heatmap run.dravel -o ""
check vantor-dravel  "media run.dravel"               heatmap -o sheet.png ""
check vantor-dravel  ""                               heatmap run.dravel --frames ""
check vantor-dravel  "CLIP2.MKV clip.mp4 media"       overlay ""
check vantor-dravel  "media run.dravel"               overlay clip.mp4 ""
check vantor-dravel  "media run.dravel"               overlay -o out.mp4 clip.mp4 ""
check vantor-dravel  "CLIP2.MKV clip.mp4 media"       overlay clip.mp4 run.dravel --output ""
check vantor-segment "analyse encode join plan reduce" ""
check vantor-segment "-V -h --help --version"         -
check vantor-segment "media"                          analyse ""
check vantor-segment "--segment"                      encode work -
check vantor-segment "CLIP2.MKV clip.mp4 media notes.txt run.dravel sheet.png" plan work ""
check vantor-segment "--output --segments -o"         plan work clip.mp4 -
check vantor-segment "CLIP2.MKV clip.mp4 media"       plan work clip.mp4 -o ""

# Every option the help screens list, and no other, is offered after "-".
help_options() {
  "$@" --help | grep -oE '^  -[^ ]+' | tr ',' '\n' | sed 's/^ *//' | LC_ALL=C sort | tr '\n' ' '
}
compare_options() {
  local program="$1" help_text="$2"; shift 2
  local offered
  offered="$(replies "$program" "$@" - | tr '\n' ' ')"
  [ "$offered" = "$help_text" ] || fail "$program $* - offers [$offered], the help lists [$help_text]"
}
compare_options vantor-convert "$(help_options "$vantor_convert")"
compare_options vantor-dravel "$(help_options "$vantor_dravel")"
compare_options vantor-segment "$(help_options "$vantor_segment")"
steps="$("$vantor_segment" --help | sed -n 's/^Usage: *vantor-segment \([a-z]*\) .*/\1/p; s/^       vantor-segment \([a-z]*\) .*/\1/p' | LC_ALL=C sort)"
[ "$(replies vantor-segment "")" = "$steps" ] || fail "vantor-segment offers [$(replies vantor-segment "")], its help lists [$steps]"
subcommands="$("$vantor_dravel" --help | sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p' | LC_ALL=C sort)"
[ -n "$subcommands" ] || fail "no subcommands found in vantor-dravel --help"
offered="$(replies vantor-dravel "")"
[ "$offered" = "$subcommands" ] || fail "vantor-dravel offers [$offered], its help lists [$subcommands]"
for sub in $subcommands; do
  compare_options vantor-dravel "$(help_options "$vantor_dravel" "$sub")" "$sub"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures completion checks failed"
  exit 1
fi
echo "completions: all checks passed"
