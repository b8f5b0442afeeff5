#!/usr/bin/env bash
# What running in segments costs in bits: VMAF BD-rate of a conversion in
# segments against one run of the same settings, over a range of CRFs.
#
#   bash scripts/segment-quality.sh a.mkv b.mkv ...
#
# Environment:
#   SEGMENT_QUALITY_CRFS      CRFs (default "22 26 30 34"; at least 4)
#   SEGMENT_QUALITY_SETTINGS  settings, separated by ";" (default "(default);--balanced")
#   SEGMENT_QUALITY_SPLIT     what makes the segments (default "--jobs 4 --segments 4":
#                             four segments whatever the input's length)
#   SEGMENT_QUALITY_BUILD     a built tree holding src/vantor-convert and
#                             src/vantor-bd-rate (default build-quality, as
#                             scripts/quality.sh makes it)
#   SEGMENT_QUALITY_OUT       the CSV of every point (default build-quality/segment-quality.csv);
#                             points already in it are not measured again
#
# Measured as scripts/quality.sh measures: each output decoded and compared
# frame by frame with the decoded source (8-bit 4:2:0), VMAF model v0.6.1 from
# the `vmaf` command on every second frame (--subsample 2: inputs of minutes),
# video packet bits only, BD-rate by vantor-bd-rate (positive: the segments
# need more bits for the same VMAF). The "Segments:" line of each segmented
# run is kept beside its point. Not part of CI.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SEGMENT_QUALITY_BUILD:-$root/build-quality}"
csv="${SEGMENT_QUALITY_OUT:-$root/build-quality/segment-quality.csv}"
read -r -a crfs <<< "${SEGMENT_QUALITY_CRFS:-22 26 30 34}"
split="${SEGMENT_QUALITY_SPLIT:---jobs 4 --segments 4}"
IFS=';' read -r -a settings <<< "${SEGMENT_QUALITY_SETTINGS:-(default);--balanced}"

die() { echo "segment-quality.sh: $*" >&2; exit 1; }
ff() { ffmpeg -hide_banner -nostdin -y -loglevel error "$@"; }
packets() {
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"
}

[ "$#" -ge 1 ] || die "name the clips to measure"
[ "${#crfs[@]}" -ge 4 ] || die "BD-rate needs at least 4 CRFs, got ${#crfs[@]}"
command -v vmaf > /dev/null || die "no vmaf command on PATH (../shared/tools/build-vmaf.sh builds one)"
[ -x "$build/src/vantor-convert" ] && [ -x "$build/src/vantor-bd-rate" ] ||
  die "no vantor-convert and vantor-bd-rate in $build/src (build them, or run scripts/quality.sh once)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$(dirname "$csv")"
[ -s "$csv" ] || echo "clip,setting,crf,frames,video_bits,vmaf,segments" > "$csv"
echo "vantor-convert segment quality: commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
echo "CRFs: ${crfs[*]}; split: $split; load average: $(cut -d' ' -f1-3 /proc/loadavg)"

for clip in "$@"; do
  [ -f "$clip" ] || die "no such clip: $clip"
  name="$(basename "$clip")"
  frames="$(packets "$clip")"
  for base in "${settings[@]}"; do
    for setting in "$base" "$base $split"; do
      args=()
      read -r -a args <<< "${setting#(default)}"
      for crf in "${crfs[@]}"; do
        grep -qF "$name,$setting,$crf," "$csv" && continue
        [ -s "$work/ref.y4m" ] ||
          ff -i "$clip" -map 0:v:0 -f yuv4mpegpipe -pix_fmt yuv420p -strict -1 -fps_mode passthrough "$work/ref.y4m"
        out="$work/out.mp4"
        rm -f "$out"
        "$build/src/vantor-convert" "$clip" -o "$out" --dravel "$work/out.dravel" --crf "$crf" "${args[@]}" \
          > /dev/null 2> "$work/convert.log" || { cat "$work/convert.log" >&2; die "vantor-convert failed on $name"; }
        segments="$(grep -a -o 'Segments: [^,(]*' "$work/convert.log" | head -1 || true)"
        [ "$(packets "$out")" -eq "$frames" ] || die "$name $setting CRF $crf: the frame counts differ"
        bits="$(ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$out" |
                awk -F, '{ s += $1 } END { printf "%d\n", s * 8 }')"
        ff -i "$out" -map 0:v:0 -f yuv4mpegpipe -pix_fmt yuv420p -strict -1 -fps_mode passthrough "$work/dist.y4m"
        vmaf -r "$work/ref.y4m" -d "$work/dist.y4m" -q --subsample 2 --json -o "$work/vmaf.json" \
             -m version=vmaf_v0.6.1:name=vmaf > /dev/null || die "vmaf failed on $name"
        score="$(awk '/"pooled_metrics"/ { p = 1 } p && /"mean":/ { gsub(/[",]/, "", $2); print $2; exit }' \
                 "$work/vmaf.json")"
        [ -n "$score" ] || die "no VMAF for $name $setting CRF $crf"
        echo "$name,$setting,$crf,$frames,$bits,$score,$segments" | tee -a "$csv"
        rm -f "$work/dist.y4m"
      done
    done
  done
  rm -f "$work/ref.y4m"
done

# One row per clip and setting: BD-rate, and the bits at each CRF against one run.
echo
echo "clip | setting | segments | VMAF BD-rate | bits at each CRF"
curve() { awk -F, -v c="$1" -v s="$2" '$1 == c && $2 == s { printf "%s:%s ", $5, $6 }' "$csv"; }
for clip in "$@"; do
  name="$(basename "$clip")"
  for base in "${settings[@]}"; do
    one="$(curve "$name" "$base")"
    many="$(curve "$name" "$base $split")"
    bd="$("$build/src/vantor-bd-rate" "$one" "$many" 2>&1)" || bd="error: $bd"
    extra="$(awk -F, -v c="$name" -v s="$base" -v m="$base $split" -v crfs="${crfs[*]}" '
      $1 == c && $2 == s { one[$3] = $5 } $1 == c && $2 == m { many[$3] = $5; seg = $7 }
      END { n = split(crfs, list, " ")
            for (i = 1; i <= n; i++) if ((list[i] in many) && (list[i] in one))
              printf "%s:%+.1f%% ", list[i], (many[list[i]] / one[list[i]] - 1) * 100
            printf "| %s", seg }' "$csv")"
    echo "$name | $base | ${extra#*| } | $bd% | ${extra%|*}"
  done
done
