#!/usr/bin/env bash
# Quality at equal bits: vantor-convert against the plain ffmpeg + libx264
# command with the same encoder settings (preset fast, aq-mode 1, the same CRF)
# but no region offsets, as BD-rate per metric over a range of CRFs.
#
#   bash scripts/quality.sh                 default clips (made once) + ../shared/media
#   bash scripts/quality.sh a.mp4 b.mkv     these clips only
#
# Environment:
#   QUALITY_CRFS        CRFs to encode at (default "18 22 26 30 34"; at least 4)
#   QUALITY_SETTINGS    vantor-convert settings, separated by ";" (default below)
#   QUALITY_BUILD_DIR   a configured build tree to use (default build-quality, Release)
#   QUALITY_CACHE_DIR   where the generated clips are kept (default build-quality/clips)
#   QUALITY_MEDIA_DIR   extra clips measured by default (default ../shared/media)
#   QUALITY_OUT         the CSV of every point (default build-quality/quality.csv)
#
# Measurement: each output is decoded and compared frame by frame with the
# decoded source, both renumbered 0, 1, 2, ... (no frame is dropped or
# repeated to match rates); the frame counts of source, output and comparison
# must agree or the run stops. PSNR-Y and SSIM-Y come from ffmpeg's psnr and
# ssim filters; VMAF from ffmpeg's libvmaf filter or a `vmaf` command when
# either exists. Rates count video packets only (audio is left out). BD-rate:
# log-rate interpolated over quality with PCHIP, integrated over the shared
# quality range; negative = fewer bits than plain x264 for the same quality.
# The default run (three generated clips, three sample clips, 5 CRFs, 7
# settings) does about 40 minutes of work on one idle core (an idle 2-core
# machine takes roughly half that). Not part of CI.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUALITY_BUILD_DIR:-$root/build-quality}"
cache="${QUALITY_CACHE_DIR:-$root/build-quality/clips}"
media="${QUALITY_MEDIA_DIR:-$root/../shared/media}"
csv="${QUALITY_OUT:-$root/build-quality/quality.csv}"
read -r -a crfs <<< "${QUALITY_CRFS:-18 22 26 30 34}"
default_settings="(default);--block-size 4;--adaptive;--temporal;--auto-tune"
default_settings+=";--balanced;--balanced --strength 0.1"
IFS=';' read -r -a settings <<< "${QUALITY_SETTINGS:-$default_settings}"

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
if [ "${#clips[@]}" -eq 0 ]; then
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
      [ -f "$f" ] && clips+=("$f")
    done
  fi
fi

# --- Measurement -----------------------------------------------------------
vmaf_mode=none
if ffmpeg -hide_banner -filters 2>/dev/null | grep -q ' libvmaf '; then
  vmaf_mode=filter
elif command -v vmaf > /dev/null; then
  vmaf_mode=command
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

decoded_frames() {
  ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
          -of csv=p=0 "$1"
}

video_bits() {
  ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$1" |
    awk -F, '{ s += $1 } END { printf "%d\n", s * 8 }'
}

# Prints "PSNR_Y SSIM_Y VMAF" (VMAF "-" when unavailable) of $1 against $2.
# Both sides are renumbered frame by frame so that frame i meets frame i.
measure() {
  local dist="$1" ref="$2" frames="$3" log="$work/measure.log"
  local prep="format=yuv420p,settb=1,setpts=N"
  local graph="[0:v]$prep,split=3[d1][d2][d3];[1:v]$prep,split=3[r1][r2][r3];"
  graph+="[d1][r1]psnr=stats_file=$work/psnr.txt;[d2][r2]ssim"
  if [ "$vmaf_mode" = filter ]; then
    graph+=";[d3][r3]libvmaf=log_path=$work/vmaf.json:log_fmt=json"
  else
    graph+=";[d3]nullsink;[r3]nullsink"
  fi
  ffmpeg -hide_banner -nostdin -loglevel info -i "$dist" -i "$ref" \
         -filter_complex "$graph" -f null - 2> "$log" || { cat "$log" >&2; die "measuring $dist failed"; }
  local compared
  compared="$(wc -l < "$work/psnr.txt")"
  [ "$compared" -eq "$frames" ] || die "$dist: compared $compared frames, the source has $frames"
  local psnr ssim vmaf=-
  psnr="$(grep -o 'PSNR y:[0-9.inf]*' "$log" | tail -1 | cut -d: -f2)"
  ssim="$(grep -o 'SSIM Y:[0-9.]*' "$log" | tail -1 | cut -d: -f2)"
  if [ "$vmaf_mode" = filter ]; then
    vmaf="$(grep -o 'VMAF score: [0-9.]*' "$log" | tail -1 | cut -d' ' -f3)"
  elif [ "$vmaf_mode" = command ]; then
    ff -i "$ref" -vf "format=yuv420p" -fps_mode passthrough "$work/ref.y4m"
    ff -i "$dist" -vf "format=yuv420p" -fps_mode passthrough "$work/dist.y4m"
    vmaf -r "$work/ref.y4m" -d "$work/dist.y4m" --json -o "$work/vmaf.json" > /dev/null
    vmaf="$(grep -A3 '"vmaf"' "$work/vmaf.json" | grep -o '"mean": *[0-9.]*' | head -1 |
            grep -o '[0-9.]*$')"
    rm -f "$work/ref.y4m" "$work/dist.y4m"
  fi
  [ -n "$psnr" ] && [ -n "$ssim" ] && [ -n "$vmaf" ] || die "no metric values for $dist"
  echo "$psnr $ssim $vmaf"
}

commit="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
dirty="$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null | head -1)"
echo "vantor-convert quality: commit $commit${dirty:+ (uncommitted changes)}"
echo "$(ffmpeg -version | head -1)"
echo "anchor: ffmpeg -fps_mode passthrough -c:v libx264 -preset fast -crf CRF -aq-mode 1 -pix_fmt yuv420p"
echo "CRFs: ${crfs[*]}"
echo "settings: $(printf '%s; ' "${settings[@]}")"
case "$vmaf_mode" in
  filter) echo "VMAF: ffmpeg libvmaf filter" ;;
  command) echo "VMAF: $(command -v vmaf)" ;;
  none) echo "VMAF: not available (no libvmaf filter in ffmpeg, no vmaf command): PSNR-Y and SSIM-Y only" ;;
esac
echo

mkdir -p "$(dirname "$csv")"
echo "clip,setting,crf,frames,video_bits,kbps,psnr_y,ssim_y,vmaf" > "$csv"
summary="$work/summary.txt"

for clip in "${clips[@]}"; do
  [ -f "$clip" ] || die "no such clip: $clip"
  name="$(basename "$clip")"
  frames="$(decoded_frames "$clip")"
  rate="$(ffprobe -v error -select_streams v:0 -show_entries stream=avg_frame_rate -of csv=p=0 "$clip")"
  echo "== $name: $frames frames at $rate fps"
  declare -A curve_psnr=() curve_ssim=() curve_vmaf=()
  for setting in "(plain x264)" "${settings[@]}"; do
    for crf in "${crfs[@]}"; do
      out="$work/out.mp4"
      rm -f "$out"
      if [ "$setting" = "(plain x264)" ]; then
        ff -i "$clip" -map 0:v:0 -an -fps_mode passthrough -c:v libx264 -preset fast \
           -crf "$crf" -aq-mode 1 -pix_fmt yuv420p "$out"
      else
        args=()
        [ "$setting" != "(default)" ] && read -r -a args <<< "$setting"
        "$convert" "$clip" -o "$out" --dravel "$work/out.dravel" --crf "$crf" "${args[@]}" \
          > /dev/null 2> "$work/convert.log" || { cat "$work/convert.log" >&2; die "vantor-convert failed on $name"; }
      fi
      got="$(decoded_frames "$out")"
      [ "$got" -eq "$frames" ] || die "$name $setting CRF $crf: $got frames out, $frames in"
      bits="$(video_bits "$out")"
      read -r psnr ssim vmaf <<< "$(measure "$out" "$clip" "$frames")"
      # kbit/s over the clip's frame count at its frame rate.
      kbps="$(awk -v b="$bits" -v n="$frames" -v r="$rate" \
              'BEGIN { split(r, f, "/"); printf "%.2f", b / 1000 / (n * f[2] / f[1]) }')"
      echo "$name,$setting,$crf,$frames,$bits,$kbps,$psnr,$ssim,$vmaf" >> "$csv"
      curve_psnr[$setting]+="$bits:$psnr "
      curve_ssim[$setting]+="$bits:$ssim "
      curve_vmaf[$setting]+="$bits:$vmaf "
    done
  done
  printf '   %-28s %10s %10s %10s\n' "BD-rate vs plain x264" "PSNR-Y" "SSIM-Y" "VMAF"
  for setting in "${settings[@]}"; do
    row=()
    for metric in psnr ssim vmaf; do
      declare -n curves="curve_$metric"
      if [ "$metric" = vmaf ] && [ "$vmaf_mode" = none ]; then
        row+=("-")
      else
        value="$("$bd_rate" "${curves["(plain x264)"]}" "${curves[$setting]}" 2>&1)" || value="error"
        [ "$value" = error ] || value="$value%"
        row+=("$value")
      fi
      unset -n curves
    done
    printf '   %-28s %10s %10s %10s\n' "$setting" "${row[@]}"
    echo "$name|$setting|${row[*]}" >> "$summary"
  done
  unset curve_psnr curve_ssim curve_vmaf
  echo
done

# Mean and worst clip per setting (percent values only).
echo "== over all clips (mean / worst)"
printf '   %-28s %18s %18s %18s\n' "setting" "PSNR-Y" "SSIM-Y" "VMAF"
for setting in "${settings[@]}"; do
  awk -F'|' -v s="$setting" '
    $2 == s { split($3, v, " "); for (i = 1; i <= 3; i++) if (v[i] ~ /%$/) {
      x = v[i] + 0; sum[i] += x; n[i]++; if (!(i in worst) || x > worst[i]) worst[i] = x } }
    END { printf "   %-28s", s
          for (i = 1; i <= 3; i++)
            if (n[i]) printf " %8.2f%% %7.2f%%", sum[i] / n[i], worst[i]; else printf " %18s", "-"
          printf "\n" }' "$summary"
done
echo
echo "points: $csv"
