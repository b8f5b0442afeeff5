#!/usr/bin/env bash
# Quality at equal bits: vantor-convert against the plain ffmpeg + libx264
# command with the same encoder settings but no region offsets, as BD-rate per
# metric over a range of CRFs.
#
#   bash scripts/quality.sh                 the corpus (scripts/corpus.sh), else generated clips + ../shared/media
#   bash scripts/quality.sh a.mp4 b.mkv     these clips only
#
# Environment:
#   QUALITY_CRFS        CRFs to encode at (default "18 22 26 30 34"; at least 4)
#   QUALITY_SETTINGS    vantor-convert settings, separated by ";"
#                       (default "(default);--balanced;--balanced --strength 0")
#   QUALITY_BUILD_DIR   a configured build tree to use (default build-quality, Release)
#   QUALITY_CACHE_DIR   where the generated clips are kept (default build-quality/clips)
#   QUALITY_CORPUS_DIR  the real-video corpus made by scripts/corpus.sh (default build-quality/corpus)
#   QUALITY_MEDIA_DIR   clips measured when there is no corpus (default ../shared/media)
#   QUALITY_OUT         the CSV of every point (default build-quality/quality.csv)
#
# Two anchors. "plain" is the ffmpeg command with the program's encoder
# settings: preset fast, aq-mode 1, the CRF, the input stream's time base
# (-enc_time_base -1: x264's rate control reads each frame's duration off the
# timestamps, and the ffmpeg command's own choice, 1/frame rate, rounds them
# differently) and the pixel format the program encodes. "strength 0" is the
# program with every offset 0; its bytes differ from the plain command's only
# in the colour description of the stream header, and its row must read 0.
# The last column compares each setting with the same setting at --strength 0
# when that is among the settings (what the offsets alone gain: --balanced
# also changes x264's AQ strength), else with plain --strength 0.
#
# Measurement: each output is decoded and compared frame by frame with the
# decoded source, both renumbered 0, 1, 2, ... (no frame is dropped or
# repeated to match rates); the frame counts of source, output and comparison
# must agree or the run stops. Both are compared as 8-bit 4:2:0. PSNR-Y and
# SSIM-Y come from ffmpeg's psnr and ssim filters; VMAF (models v0.6.1 and
# v0.6.1neg) from the `vmaf` command when it is on PATH
# (../shared/tools/build-vmaf.sh builds it). Rates count video packets only
# (audio is left out). BD-rate: log-rate interpolated over quality with PCHIP,
# integrated over the shared quality range; negative = fewer bits than the
# anchor for the same quality. The corpus at 5 CRFs and 2 settings does about
# 30 minutes of work on an idle 2-core machine. Not part of CI.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUALITY_BUILD_DIR:-$root/build-quality}"
cache="${QUALITY_CACHE_DIR:-$root/build-quality/clips}"
corpus="${QUALITY_CORPUS_DIR:-$root/build-quality/corpus}"
media="${QUALITY_MEDIA_DIR:-$root/../shared/media}"
csv="${QUALITY_OUT:-$root/build-quality/quality.csv}"
read -r -a crfs <<< "${QUALITY_CRFS:-18 22 26 30 34}"
IFS=';' read -r -a settings <<< "${QUALITY_SETTINGS:-(default);--balanced;--balanced --strength 0}"
plain="(plain x264)"
zero="--strength 0"

die() { echo "quality.sh: $*" >&2; exit 1; }
ff() { ffmpeg -hide_banner -nostdin -y -loglevel error "$@"; }

[ "${#crfs[@]}" -ge 4 ] || die "BD-rate needs at least 4 CRFs, got ${#crfs[@]}"

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVANTOR_BUILD_TESTS=OFF -DVANTOR_BUILD_BENCH=OFF >&2
fi
cmake --build "$build" --target vantor-convert vantor-bd-rate >&2
convert="$build/src/vantor-convert"
bd_rate="$build/src/vantor-bd-rate"

# --- Clips -----------------------------------------------------------------
# Three small kinds of content, 480x270, 25 fps, 5 s, sensor-like noise, kept
# as near-lossless H.264 so that the source quality does not limit the test.
make_clip() {
  local name="$1" graph="$2" out="$cache/$1.mp4"
  if [ ! -s "$out" ]; then
    echo "making $name" >&2
    ff -filter_complex "$graph,noise=alls=3:allf=t,format=yuv420p[v]" -map '[v]' \
       -t 5 -r 25 -c:v libx264 -preset veryfast -crf 6 "$out.part.mp4"
    mv "$out.part.mp4" "$out"
  fi
  echo "$out"
}

clips=("$@")
if [ "${#clips[@]}" -eq 0 ] && compgen -G "$corpus/*.mkv" > /dev/null; then
  clips=("$corpus"/*.mkv)
fi
if [ "${#clips[@]}" -eq 0 ]; then
  echo "no corpus in $corpus (bash scripts/corpus.sh makes it): generated clips and $media" >&2
  mkdir -p "$cache"
  # Static camera: a still detailed scene, one small object moving across it.
  clips+=("$(make_clip static_small_motion \
    "mandelbrot=s=480x270:rate=25,trim=end_frame=1,loop=loop=-1:size=1,setpts=N/25/TB[bg];
     testsrc2=s=48x48:rate=25[obj];
     [bg][obj]overlay=x='30+60*t':y='150+15*sin(2*t)':shortest=0,trim=duration=5")")
  # Handheld pan: a window sliding and shaking over a larger detailed picture.
  clips+=("$(make_clip handheld_pan \
    "mandelbrot=s=960x540:rate=25,trim=end_frame=1,loop=loop=-1:size=1,setpts=N/25/TB,
     crop=480:270:x='225+190*sin(0.5*t)+9*sin(11*t)':y='135+70*sin(0.7*t)+7*sin(13*t)',
     trim=duration=5")")
  # Scene cuts: four different 1.25 s shots back to back.
  clips+=("$(make_clip scene_cuts \
    "mandelbrot=s=480x270:rate=25,trim=duration=1.25,setpts=PTS-STARTPTS[a];
     testsrc2=s=480x270:rate=25,trim=duration=1.25,setpts=PTS-STARTPTS[b];
     cellauto=s=480x270:rate=25:rule=110:scroll=1,trim=duration=1.25,setpts=PTS-STARTPTS[c];
     life=s=480x270:rate=25:mold=10:ratio=0.3:death_color=#203040:life_color=#e0c080,
     trim=duration=1.25,setpts=PTS-STARTPTS[d];
     [a][b][c][d]concat=n=4:v=1:a=0")")
  if [ -d "$media" ]; then
    for f in "$media"/*; do
      case "$f" in *.md|*.txt) continue ;; esac
      [ -f "$f" ] && clips+=("$f")
    done
  fi
fi

# --- Measurement -----------------------------------------------------------
have_vmaf=0
command -v vmaf > /dev/null && have_vmaf=1

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

decoded_frames() {
  ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
          -of csv=p=0 "$1"
}

# One checksum over the video packets' payloads, in order.
video_packets_md5() {
  ffprobe -v error -select_streams v:0 -show_packets -show_data_hash md5 \
          -show_entries packet=data_hash -of csv=p=0 "$1" | md5sum | cut -d' ' -f1
}

video_bits() {
  ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$1" |
    awk -F, '{ s += $1 } END { printf "%d\n", s * 8 }'
}

# Prints "PSNR_Y SSIM_Y VMAF VMAF_NEG" (VMAF "-" when unavailable) of $1
# against the reference $2 (8-bit 4:2:0 Y4M of the source). Both sides are
# renumbered frame by frame so that frame i meets frame i.
measure() {
  local dist="$1" ref="$2" frames="$3" log="$work/measure.log"
  local graph="[0:v]format=yuv420p,split[dy][dm];[dm]settb=1,setpts=N,split[d1][d2];"
  graph+="[1:v]settb=1,setpts=N,split[r1][r2];"
  graph+="[d1][r1]psnr=stats_file=$work/psnr.txt,nullsink;[d2][r2]ssim,nullsink"
  local output=(-f null -)
  [ "$have_vmaf" = 1 ] && output=(-f yuv4mpegpipe -strict -1 -fps_mode passthrough "$work/dist.y4m")
  ffmpeg -hide_banner -nostdin -y -loglevel info -i "$dist" -i "$ref" -filter_complex "$graph" \
         -map '[dy]' "${output[@]}" 2> "$log" || { cat "$log" >&2; die "measuring $dist failed"; }
  local compared
  compared="$(wc -l < "$work/psnr.txt")"
  [ "$compared" -eq "$frames" ] || die "$dist: compared $compared frames, the source has $frames"
  local psnr ssim vmaf=- vmaf_neg=-
  psnr="$(grep -o 'PSNR y:[0-9.inf]*' "$log" | tail -1 | cut -d: -f2)"
  ssim="$(grep -o 'SSIM Y:[0-9.]*' "$log" | tail -1 | cut -d: -f2)"
  if [ "$have_vmaf" = 1 ]; then
    vmaf -r "$ref" -d "$work/dist.y4m" -q --json -o "$work/vmaf.json" \
         -m version=vmaf_v0.6.1:name=vmaf -m version=vmaf_v0.6.1neg:name=vmaf_neg > /dev/null ||
      die "vmaf failed on $dist"
    # The pooled means of both models, from the last block of the report.
    read -r vmaf vmaf_neg <<< "$(awk '
      /"pooled_metrics"/ { pooled = 1 }
      pooled && /"vmaf":/ { model = "vmaf" } pooled && /"vmaf_neg":/ { model = "neg" }
      pooled && model != "" && /"mean":/ { gsub(/[",]/, "", $2); value[model] = $2; model = "" }
      END { print value["vmaf"], value["neg"] }' "$work/vmaf.json")"
    rm -f "$work/dist.y4m"
  fi
  [ -n "$psnr" ] && [ -n "$ssim" ] && [ -n "$vmaf" ] && [ -n "$vmaf_neg" ] ||
    die "no metric values for $dist"
  echo "$psnr $ssim $vmaf $vmaf_neg"
}

commit="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
dirty="$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null | head -1)"
echo "vantor-convert quality: commit $commit${dirty:+ (uncommitted changes)}"
echo "$(ffmpeg -version | head -1)"
echo "libx264: $(dpkg-query -W -f='${Package} ${Version} ' 'libx264-*' 2>/dev/null || echo unknown)"
echo "plain: ffmpeg -fps_mode passthrough -enc_time_base -1 -c:v libx264 -preset fast -crf CRF -aq-mode 1 -pix_fmt (the program's)"
echo "CRFs: ${crfs[*]}"
echo "settings: $(printf '%s; ' "${settings[@]}")"
if [ "$have_vmaf" = 1 ]; then
  echo "VMAF: $(command -v vmaf) $(vmaf --version 2>&1 | head -1), models vmaf_v0.6.1 and vmaf_v0.6.1neg"
else
  echo "VMAF: not measured (no vmaf command on PATH; ../shared/tools/build-vmaf.sh builds one): PSNR-Y and SSIM-Y only"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

mkdir -p "$(dirname "$csv")"
echo "clip,setting,crf,frames,video_bits,kbps,psnr_y,ssim_y,vmaf,vmaf_neg" > "$csv"
summary="$work/summary.txt"
metrics=(vmaf vmaf_neg psnr ssim)

# BD-rate of curve $2 against curve $1, "-" when a curve has no values.
bd() {
  case "$1 $2" in *:-*) echo "-"; return ;; esac
  local value
  value="$("$bd_rate" "$1" "$2" 2>&1)" || { echo "error"; return; }
  echo "$value%"
}

for clip in "${clips[@]}"; do
  [ -f "$clip" ] || die "no such clip: $clip"
  name="$(basename "$clip")"
  frames="$(decoded_frames "$clip")"
  rate="$(ffprobe -v error -select_streams v:0 -show_entries stream=avg_frame_rate -of csv=p=0 "$clip")"
  echo "== $name: $frames frames at $rate fps"
  ff -i "$clip" -map 0:v:0 -f yuv4mpegpipe -pix_fmt yuv420p -strict -1 -fps_mode passthrough \
     "$work/ref.y4m"
  declare -A curve_vmaf=() curve_vmaf_neg=() curve_psnr=() curve_ssim=()
  declare -A zero_packets=() zero_point=()
  same_as_zero=0
  pix_fmt=""
  # Strength 0 first: the plain command encodes the pixel format it chose.
  for setting in "$zero" "$plain" "${settings[@]}"; do
    for crf in "${crfs[@]}"; do
      out="$work/out.mp4"
      rm -f "$out"
      if [ "$setting" = "$plain" ]; then
        ff -i "$clip" -map 0:v:0 -an -fps_mode passthrough -enc_time_base -1 -c:v libx264 \
           -preset fast -crf "$crf" -aq-mode 1 -pix_fmt "$pix_fmt" "$out"
      else
        args=()
        [ "$setting" != "(default)" ] && read -r -a args <<< "$setting"
        "$convert" "$clip" -o "$out" --dravel "$work/out.dravel" --crf "$crf" "${args[@]}" \
          > /dev/null 2> "$work/convert.log" || { cat "$work/convert.log" >&2; die "vantor-convert failed on $name"; }
      fi
      [ -n "$pix_fmt" ] ||
        pix_fmt="$(ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0 "$out")"
      got="$(decoded_frames "$out")"
      [ "$got" -eq "$frames" ] || die "$name $setting CRF $crf: $got frames out, $frames in"
      bits="$(video_bits "$out")"
      packets="$(video_packets_md5 "$out")"
      if [ "$setting" = "$plain" ] && [ "$packets" = "${zero_packets[$crf]}" ]; then
        # The same video packets as at strength 0: the same pictures, so the same scores.
        read -r psnr ssim vmaf vmaf_neg <<< "${zero_point[$crf]}"
        same_as_zero=$((same_as_zero + 1))
      else
        read -r psnr ssim vmaf vmaf_neg <<< "$(measure "$out" "$work/ref.y4m" "$frames")"
      fi
      if [ "$setting" = "$zero" ]; then
        zero_packets[$crf]="$packets"
        zero_point[$crf]="$psnr $ssim $vmaf $vmaf_neg"
      fi
      # kbit/s over the clip's frame count at its frame rate.
      kbps="$(awk -v b="$bits" -v n="$frames" -v r="$rate" \
              'BEGIN { split(r, f, "/"); printf "%.2f", b / 1000 / (n * f[2] / f[1]) }')"
      echo "$name,$setting,$crf,$frames,$bits,$kbps,$psnr,$ssim,$vmaf,$vmaf_neg" >> "$csv"
      curve_vmaf[$setting]+="$bits:$vmaf "
      curve_vmaf_neg[$setting]+="$bits:$vmaf_neg "
      curve_psnr[$setting]+="$bits:$psnr "
      curve_ssim[$setting]+="$bits:$ssim "
    done
  done
  if [ "$same_as_zero" -eq "${#crfs[@]}" ]; then
    echo "   strength 0 and plain x264: the same video packets at every CRF"
  else
    echo "   strength 0 and plain x264: the same video packets at $same_as_zero of ${#crfs[@]} CRFs"
  fi
  printf '   %-28s %9s %9s %9s %9s   %9s\n' "BD-rate vs plain x264" "VMAF" "VMAF-NEG" \
         "PSNR-Y" "SSIM-Y" "VMAF vs its strength 0"
  for setting in "$zero" "${settings[@]}"; do
    row=()
    for metric in "${metrics[@]}"; do
      declare -n curves="curve_$metric"
      row+=("$(bd "${curves[$plain]}" "${curves[$setting]}")")
      unset -n curves
    done
    own_zero="$zero"
    [ -n "${curve_vmaf["$setting $zero"]:-}" ] && own_zero="$setting $zero"
    if [ "$setting" = "$own_zero" ] || [[ "$setting" == *"$zero" ]]; then
      row+=("")
    else
      row+=("$(bd "${curve_vmaf[$own_zero]}" "${curve_vmaf[$setting]}")")
    fi
    printf '   %-28s %9s %9s %9s %9s   %9s\n' "$setting" "${row[@]}"
    echo "$name|$setting|${row[*]}" >> "$summary"
  done
  unset curve_vmaf curve_vmaf_neg curve_psnr curve_ssim zero_packets zero_point
  rm -f "$work/ref.y4m"
  echo
done

# Mean and worst clip per setting (percent values only).
echo "== over all clips: mean / worst clip"
printf '   %-28s %16s %16s %16s %16s   %16s\n' "setting" "VMAF" "VMAF-NEG" "PSNR-Y" "SSIM-Y" \
       "VMAF vs str. 0"
for setting in "$zero" "${settings[@]}"; do
  awk -F'|' -v s="$setting" '
    $2 == s { split($3, v, " "); for (i = 1; i <= 5; i++) if (v[i] ~ /%$/) {
      x = v[i] + 0; sum[i] += x; n[i]++; if (!(i in worst) || x > worst[i]) worst[i] = x } }
    END { printf "   %-28s", s
          for (i = 1; i <= 5; i++) {
            if (i == 5) printf "  "
            if (n[i]) printf " %7.2f%% %6.2f%%", sum[i] / n[i], worst[i]; else printf " %16s", "-"
          }
          printf "\n" }' "$summary"
done
echo
echo "points: $csv"
