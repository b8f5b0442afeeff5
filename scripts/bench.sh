#!/usr/bin/env bash
# Compares vantor-convert with the plain ffmpeg command a user would otherwise
# run, and measures how peak memory grows with the input's length.
#
#   bash scripts/bench.sh                 builds, makes the inputs, runs everything
#   BENCH_RUNS=5 bash scripts/bench.sh    more runs per command (default 3)
#   BENCH_BIN=path/to/vantor-convert bash scripts/bench.sh   skips the build
#   BENCH_BASE_BIN=path/to/older/vantor-convert bash scripts/bench.sh
#                                         also times Pass 1 and a full run of the
#                                         20 s clip against that binary (A B A B)
#   BENCH_ONLY="av1 faststart" bash scripts/bench.sh   only those groups
#     (groups: pass1 h264 av1 faststart shared memory base segments
#     x264-avx512 target; default all; base runs only with BENCH_BASE_BIN,
#     x264-avx512 only on a processor with AVX-512, target only with a
#     binary built with libvmaf)
#   BENCH_TARGET_CLIPS="a.mp4 b.mkv" bash scripts/bench.sh
#                                         more inputs for the target group
#
# Inputs are made once and kept in $BENCH_DIR (default build-bench/data): a
# 20 s 1920x1080 30 fps H.264 clip with AAC audio, an 80 s and a 10 min clip
# of the same content (stream copies of it, made in seconds), its first 2 s
# for AV1 at 1080p, and a 640x360 clip for AV1. Clips in ../shared/media
# beside the project are measured too when present. Each pair runs
# alternately, A B A B, and the table shows the median wall time and median
# peak RSS of each side and the ratio of the medians (vantor-convert /
# ffmpeg). The ffmpeg side is given the encoder and muxer settings the program
# sets itself, so a ratio measures the program's own cost. The load average is
# printed with each row: times mean little on a busy machine, peak memory does
# not depend on it. Not part of CI: the whole run takes about 25 minutes on two
# cores, plus about 20 for the 10 min input of the memory group.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${BENCH_RUNS:-3}"
data="${BENCH_DIR:-$root/build-bench/data}"
only="${BENCH_ONLY:-pass1 h264 av1 faststart shared memory base segments x264-avx512 target}"
wanted() { [[ " $only " == *" $1 "* ]]; }
shared_media="$root/../shared/media"

bash "$root/scripts/install-deps.sh" --tests

if [ -n "${BENCH_BIN:-}" ]; then
  bin="$BENCH_BIN"
else
  build="$root/build-bench"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DVANTOR_BUILD_TESTS=OFF -DVANTOR_BUILD_BENCH=OFF >&2
  fi
  cmake --build "$build" --target vantor-convert vantor-segment >&2
  bin="$build/src/vantor-convert"
fi
segment_bin="$(dirname "$bin")/vantor-segment"

mkdir -p "$data"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# A moving pattern with light temporal noise, encoded at a bit rate typical of
# full-HD downloads, so decoding costs what it costs on real material.
make_inputs() {
  if [ ! -f "$data/hd_20s.mp4" ]; then
    echo "Making $data/hd_20s.mp4 (takes a few minutes once)" >&2
    ff -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=20,noise=alls=6:allf=t" \
       -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" \
       -c:v libx264 -preset veryfast -b:v 6M -maxrate 8M -bufsize 12M -bf 3 -g 60 \
       -pix_fmt yuv420p -c:a aac -b:a 128k "$data/hd_20s.tmp.mp4"
    mv "$data/hd_20s.tmp.mp4" "$data/hd_20s.mp4"
  fi
  if [ ! -f "$data/hd_80s.mp4" ]; then
    printf "file '%s'\n" "$data/hd_20s.mp4" "$data/hd_20s.mp4" "$data/hd_20s.mp4" \
      "$data/hd_20s.mp4" > "$work/four.txt"
    ff -f concat -safe 0 -i "$work/four.txt" -c copy "$data/hd_80s.tmp.mp4"
    mv "$data/hd_80s.tmp.mp4" "$data/hd_80s.mp4"
  fi
  if [ ! -f "$data/hd_60s.mp4" ]; then
    printf "file '%s'\n" "$data/hd_20s.mp4" "$data/hd_20s.mp4" "$data/hd_20s.mp4" > "$work/three.txt"
    ff -f concat -safe 0 -i "$work/three.txt" -c copy "$data/hd_60s.tmp.mp4"
    mv "$data/hd_60s.tmp.mp4" "$data/hd_60s.mp4"
  fi
  if [ ! -f "$data/hd_10min.mp4" ]; then
    for ((i = 0; i < 30; i++)); do printf "file '%s'\n" "$data/hd_20s.mp4"; done > "$work/thirty.txt"
    ff -f concat -safe 0 -i "$work/thirty.txt" -c copy "$data/hd_10min.tmp.mp4"
    mv "$data/hd_10min.tmp.mp4" "$data/hd_10min.mp4"
  fi
  if [ ! -f "$data/small_3s.mp4" ]; then
    ff -f lavfi -i "testsrc2=size=640x360:rate=30:duration=3,noise=alls=6:allf=t" \
       -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=3" \
       -c:v libx264 -preset veryfast -b:v 1500k -bf 3 -g 60 -pix_fmt yuv420p \
       -c:a aac -b:a 128k "$data/small_3s.tmp.mp4"
    mv "$data/small_3s.tmp.mp4" "$data/small_3s.mp4"
  fi
  if [ ! -f "$data/hd_2s.mp4" ]; then
    ff -i "$data/hd_20s.mp4" -t 2 -c copy "$data/hd_2s.tmp.mp4"
    mv "$data/hd_2s.tmp.mp4" "$data/hd_2s.mp4"
  fi
}

# Runs a command once under /usr/bin/time; appends "seconds peak_kB" to $1.
measure() {
  local into="$1"; shift
  if ! /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr"; then
    echo "Failed: $*" >&2
    tail -n 20 "$work/stderr" >&2
    exit 1
  fi
  tail -n 1 "$work/time" >> "$into"
}

# The same with "seconds user_seconds system_seconds".
measure_cpu() {
  local into="$1"; shift
  if ! /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null 2>"$work/stderr"; then
    echo "Failed: $*" >&2
    tail -n 20 "$work/stderr" >&2
    exit 1
  fi
  tail -n 1 "$work/time" >> "$into"
}

# Median of column $2 of file $1.
median() {
  awk -v c="$2" '{print $c}' "$1" | sort -g | awk '{v[NR]=$1} END {
    if (NR % 2) print v[(NR+1)/2]; else print (v[NR/2] + v[NR/2+1]) / 2 }'
}

mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

rows=()

# pair NAME INPUT TARGET -- vantor args -- ffmpeg args
pair() {
  local name="$1" input="$2" target="$3"; shift 3
  local a=() b=()
  while [ "$1" != "--" ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  : > "$work/a"; : > "$work/b"
  for ((i = 0; i < runs; i++)); do
    measure "$work/a" "$bin" "$input" "${a[@]}"
    measure "$work/b" ffmpeg -hide_banner -loglevel error -nostdin -y -i "$input" "${b[@]}"
  done
  local ta tb ra rb
  ta="$(median "$work/a" 1)"; tb="$(median "$work/b" 1)"
  ra="$(median "$work/a" 2)"; rb="$(median "$work/b" 2)"
  local ratio
  ratio="$(awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.2f", a / b }')"
  rows+=("| $name | $(basename "$input") | $ta | $tb | **$ratio** | $target | $(mb "$ra") | $(mb "$rb") | $(load) |")
  echo "${rows[-1]}" >&2
}

# The settings vantor-convert gives each encoder
# (src/video/encoder/encoder_options.cpp) and the MP4 muxer
# (src/video/container/muxer_options.cpp), for the ffmpeg side of a pair.
# Both leave the encoder's thread count automatic. libaom's
# tile layout is 2x2 for pictures over 64 pixels each way, as all inputs here.
x264_like=(-c:v libx264 -preset fast -crf 23 -aq-mode 1)
aom_like=(-c:v libaom-av1 -crf 35 -cpu-used 4 -row-mt 1 -tiles 2x2 -aom-params enable-qm=1)
mp4_like=(-movflags +faststart)

make_inputs

load_before="$(load)"
out="$work/out"
mkdir -p "$out"

if wanted pass1; then
  pair "Pass 1 vs grey decode" "$data/hd_20s.mp4" "≤ 1.20" \
    --pass1-only --dravel "$out/a.dravel" -- -vf format=gray -f null -
fi
if wanted h264; then
  pair "Full H.264 conversion" "$data/hd_20s.mp4" "≤ 1.30" \
    -o "$out/a.mp4" -- "${x264_like[@]}" -c:a copy "${mp4_like[@]}" "$out/b.mp4"
fi
if wanted av1; then
  for clip in small_3s.mp4 hd_2s.mp4; do
    pair "Full AV1 conversion" "$data/$clip" "≤ 1.15" \
      --codec av1 -o "$out/a.mkv" -- \
      "${aom_like[@]}" -c:a copy "$out/b.mkv"
  done
fi

# The cost of moving the MP4 index to the front: the same remux of the 20 s
# 1080p clip with and without +faststart, alternately, so that only the
# muxer's extra pass over the finished file differs; the difference of the
# medians is what an MP4/MOV conversion of that length pays.
faststart_row=""
if wanted faststart; then
  : > "$work/fs_on"; : > "$work/fs_off"
  for ((i = 0; i < runs; i++)); do
    measure "$work/fs_on" ffmpeg -hide_banner -loglevel error -nostdin -y -i "$data/hd_20s.mp4" \
      -map 0 -c copy -movflags +faststart "$out/fs_on.mp4"
    measure "$work/fs_off" ffmpeg -hide_banner -loglevel error -nostdin -y -i "$data/hd_20s.mp4" \
      -map 0 -c copy "$out/fs_off.mp4"
  done
  fs_on="$(median "$work/fs_on" 1)"; fs_off="$(median "$work/fs_off" 1)"
  faststart_row="MP4 index at the front (+faststart), hd_20s.mp4 ($(du -m "$data/hd_20s.mp4" | cut -f1) MB): remux $fs_on s with, $fs_off s without, extra $(awk -v a="$fs_on" -v b="$fs_off" 'BEGIN { printf "%.2f", a - b }') s (load $(load))."
  echo "$faststart_row" >&2
fi

# What libx264 loses without AVX-512, which the program leaves out on such a
# processor (src/video/encoder/x264_cpu.hpp): the same encode of a 1080p and
# a 480p clip with libx264's own choice and with the list the program hands
# over (read from its --verbose "Encoder options" line), alternately.
x264_avx512_rows=()
if wanted x264-avx512; then
  if ! grep -qw avx512f /proc/cpuinfo; then
    echo "x264-avx512: this processor has no AVX-512; nothing to compare" >&2
  else
    if [ ! -f "$data/sd_20s.mp4" ]; then
      ff -i "$data/hd_20s.mp4" -vf scale=854:480 -c:v libx264 -preset veryfast -b:v 2M \
         -c:a copy "$data/sd_20s.tmp.mp4"
      mv "$data/sd_20s.tmp.mp4" "$data/sd_20s.mp4"
    fi
    asm_list="$("$bin" "$data/small_3s.mp4" -o "$out/asm.mp4" --verbose 2>&1 |
                sed -n 's/.*Encoder options:.*x264-params=\([^ ]*:\)\{0,1\}asm=\([^ :]*\).*/\2/p' | head -n 1)"
    if [ -z "$asm_list" ]; then
      echo "x264-avx512: the program handed libx264 no instruction-set list" >&2
      exit 1
    fi
    for clip in hd_20s.mp4 sd_20s.mp4; do
      : > "$work/x_auto"; : > "$work/x_list"
      for ((i = 0; i < runs; i++)); do
        measure_cpu "$work/x_auto" ffmpeg -hide_banner -loglevel error -nostdin -y \
          -i "$data/$clip" -an "${x264_like[@]}" -f null -
        measure_cpu "$work/x_list" ffmpeg -hide_banner -loglevel error -nostdin -y \
          -i "$data/$clip" -an "${x264_like[@]}" -x264-params "asm=$asm_list" -f null -
      done
      ta="$(median "$work/x_auto" 1)"; tl="$(median "$work/x_list" 1)"
      ca="$(median "$work/x_auto" 2)"; cl="$(median "$work/x_list" 2)"
      x264_avx512_rows+=("| $clip | $ta | $tl | $(awk -v a="$ta" -v b="$tl" 'BEGIN { printf "%+.1f %%", (b / a - 1) * 100 }') | $ca | $cl | $(awk -v a="$ca" -v b="$cl" 'BEGIN { printf "%+.1f %%", (b / a - 1) * 100 }') | $(load) |")
      echo "${x264_avx512_rows[-1]}" >&2
    done
  fi
fi

if wanted shared && [ -d "$shared_media" ]; then
  for clip in "$shared_media"/*; do
    [ -f "$clip" ] || continue
    pair "Pass 1 vs grey decode" "$clip" "≤ 1.20" \
      --pass1-only --dravel "$out/a.dravel" -- -vf format=gray -f null -
    pair "Full H.264 conversion" "$clip" "≤ 1.30" \
      -o "$out/a.mkv" -- "${x264_like[@]}" -c:a copy "$out/b.mkv"
  done
fi

# Peak memory against input length, at B = 4 (the most map data per frame):
# one run each. The maps go to a file in TMPDIR, so memory must not grow.
memory_table=""
if wanted memory; then
  : > "$work/m"
  for clip in hd_20s hd_80s hd_10min; do
    measure "$work/m" "$bin" "$data/$clip.mp4" --block-size 4 --pass1-only --dravel "$out/a.dravel"
  done
  for clip in hd_20s hd_80s hd_10min; do
    measure "$work/m" "$bin" "$data/$clip.mp4" --block-size 4 -o "$out/a.mp4"
  done
  # The same encoder settings through the ffmpeg command: what libx264 and
  # the decoder take by themselves.
  for clip in hd_20s hd_80s; do
    measure "$work/m" ffmpeg -hide_banner -loglevel error -nostdin -y -i "$data/$clip.mp4" \
      "${x264_like[@]}" -c:a copy "${mp4_like[@]}" "$out/b.mp4"
  done
  kb() { sed -n "$1p" "$work/m" | cut -d' ' -f2; }
  # 60 s more input: the difference is the growth per minute.
  growth() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f", (b - a) / 1024 }'; }
  memory_table="
| Peak RSS, hd content, B = 4 | 20 s input | 80 s input | 10 min input | Growth per minute of input |
|---|---|---|---|---|
| \`--pass1-only\` | $(mb "$(kb 1)") MB | $(mb "$(kb 2)") MB | $(mb "$(kb 3)") MB | $(growth "$(kb 1)" "$(kb 2)") MB |
| full H.264 conversion | $(mb "$(kb 4)") MB | $(mb "$(kb 5)") MB | $(mb "$(kb 6)") MB | $(growth "$(kb 4)" "$(kb 5)") MB |
| the \`ffmpeg\` command, same encoder settings | $(mb "$(kb 7)") MB | $(mb "$(kb 8)") MB | – | $(growth "$(kb 7)" "$(kb 8)") MB |
Load after: $(load)."
fi

# Segments: --jobs N against one run of the same conversion, alternately.
# Wall time, and CPU time (user + system) for the cost of splitting; the
# sidecars must be the same bytes. --jobs alone keeps a conversion's segments
# at least 90 s long, so the shorter inputs are given their segment count as
# well (Pass 1 alone splits any length). Then the
# reduce and the join on their own, from vantor-segment's steps, as the input
# grows.
segment_rows=()
step_rows=()
if wanted segments; then
  jobs_versus() {
    # segments: "" for as many as --jobs makes on its own.
    local name="$1" input="$2" jobs="$3" segments="$4" target="$5"; shift 5
    local split=(--jobs "$jobs")
    [ -n "$segments" ] && split+=(--segments "$segments")
    : > "$work/one"; : > "$work/many"
    for ((i = 0; i < runs; i++)); do
      measure_cpu "$work/one" "$bin" "$input" "$@" --dravel "$out/one.dravel" -o "$out/one.mp4"
      measure_cpu "$work/many" "$bin" "$input" "$@" "${split[@]}" --dravel "$out/many.dravel" -o "$out/many.mp4"
    done
    cmp -s "$out/one.dravel" "$out/many.dravel" || { echo "The sidecars of $name differ" >&2; exit 1; }
    awk '{ print $2 + $3 }' "$work/one" > "$work/one_cpu"
    awk '{ print $2 + $3 }' "$work/many" > "$work/many_cpu"
    local w1 wn c1 cn
    w1="$(median "$work/one" 1)"; wn="$(median "$work/many" 1)"
    c1="$(median "$work/one_cpu" 1)"; cn="$(median "$work/many_cpu" 1)"
    segment_rows+=("| $name | $(basename "$input") | $w1 | $wn | **$(awk -v a="$w1" -v b="$wn" 'BEGIN { printf "%.2f", a / b }')×** | $c1 | $cn | **$(awk -v a="$cn" -v b="$c1" 'BEGIN { printf "%.3f", a / b }')** | $target | $(load) |")
    echo "${segment_rows[-1]}" >&2
  }
  jobs_versus "Pass 1, --jobs 2" "$data/hd_60s.mp4" 2 "" "speed-up ≥ 1.2×, sidecar identical" --pass1-only
  jobs_versus "H.264, --jobs 2 --segments 2" "$data/hd_20s.mp4" 2 2 "measured"
  jobs_versus "AV1, --jobs 2 --segments 2" "$data/small_3s.mp4" 2 2 "measured" --codec av1
  jobs_versus "AV1, --jobs 4 --segments 4" "$data/small_3s.mp4" 4 4 "CPU ratio ≤ 1.05" --codec av1

  for clip in hd_20s hd_60s; do
    steps="$work/steps_$clip"
    rm -rf "$steps"
    "$segment_bin" plan "$steps" "$data/$clip.mp4" -o "$out/steps.mp4" --segments 4 >/dev/null 2>&1
    for ((s = 0; s < 4; s++)); do "$segment_bin" analyse "$steps" --segment "$s" >/dev/null 2>&1; done
    : > "$work/reduce"
    measure_cpu "$work/reduce" "$segment_bin" reduce "$steps"
    for ((s = 0; s < 4; s++)); do "$segment_bin" encode "$steps" --segment "$s" >/dev/null 2>&1; done
    : > "$work/join"
    measure_cpu "$work/join" "$segment_bin" join "$steps"
    step_rows+=("| $clip.mp4 | $(du -m "$out/steps.mp4" | cut -f1) MB | $(median "$work/reduce" 1) | $(median "$work/join" 1) | $(load) |")
    echo "${step_rows[-1]}" >&2
    rm -rf "$steps"
  done
fi

# Naming the quality: a --target vmaf=93 conversion against a fixed-CRF
# conversion with the same mapping (--balanced, which a target run takes),
# alternately, with the default threads and --jobs 1. The row gives the
# median wall and CPU times, the ratio of the walls (goal: at most 2.5) and
# the encodes the search made per segment, from the run's own summary.
target_rows=()
if wanted target; then
  if ! "$bin" --version 2>/dev/null | grep -q '^  vmaf .*libvmaf [0-9]'; then
    echo "target: $bin was built without libvmaf; nothing to measure" >&2
  else
    target_clips=()
    if [ -d "$shared_media" ]; then
      for clip in "$shared_media"/*; do
        case "$clip" in *.md) continue ;; esac
        [ -f "$clip" ] && target_clips+=("$clip")
      done
    fi
    for clip in ${BENCH_TARGET_CLIPS:-}; do target_clips+=("$clip"); done
    for clip in "${target_clips[@]}"; do
      : > "$work/fixed"; : > "$work/target"
      for ((i = 0; i < runs; i++)); do
        measure_cpu "$work/fixed" "$bin" "$clip" --balanced --crf 24 -o "$out/fixed.mp4"
        measure_cpu "$work/target" "$bin" "$clip" --target vmaf=93 -o "$out/target.mp4"
      done
      encodes="$(sed -n 's/^\([0-9]\+\t\)\{1\}.*\t\([0-9]\+\)\t[a-z]*$/\2/p' "$out/target.target.txt" | paste -sd' ' -)"
      awk '{ print $2 + $3 }' "$work/fixed" > "$work/fixed_cpu"
      awk '{ print $2 + $3 }' "$work/target" > "$work/target_cpu"
      wf="$(median "$work/fixed" 1)"; wt="$(median "$work/target" 1)"
      target_rows+=("| $(basename "$clip") | $wf | $wt | **$(awk -v a="$wt" -v b="$wf" 'BEGIN { printf "%.2f", a / b }')×** | $(median "$work/fixed_cpu" 1) | $(median "$work/target_cpu" 1) | $encodes | ≤ 2.5× | $(load) |")
      echo "${target_rows[-1]}" >&2
    done
  fi
fi

# Pass 1 and a full run of the 20 s clip against an older binary, alternately
# (base first), so both see the same share of a busy machine.
base_rows=()
if wanted base && [ -n "${BENCH_BASE_BIN:-}" ]; then
  versus() {
    local name="$1"; shift
    : > "$work/new"; : > "$work/base"
    for ((i = 0; i < runs; i++)); do
      measure "$work/base" "$BENCH_BASE_BIN" "$data/hd_20s.mp4" "$@"
      measure "$work/new" "$bin" "$data/hd_20s.mp4" "$@"
    done
    local tn tb
    tn="$(median "$work/new" 1)"; tb="$(median "$work/base" 1)"
    base_rows+=("| $name | $tn | $tb | **$(awk -v a="$tn" -v b="$tb" 'BEGIN { printf "%.3f", a / b }')** | ≤ 1.05 | $(load) |")
    echo "${base_rows[-1]}" >&2
  }
  versus "Pass 1, hd_20s.mp4" --pass1-only --dravel "$out/a.dravel"
  versus "full H.264 conversion, hd_20s.mp4" -o "$out/a.mp4"
fi

load_after="$(load)"
cpu="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"

cat <<EOF

Machine: $cpu, $(nproc) cores, $(free -g | awk '/Mem:/ {print $2}') GiB; $(date -u +%Y-%m-%d); commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown);
$(ffmpeg -hide_banner -version | head -n 1 | cut -d' ' -f1-3); load average before $load_before, after $load_after.
Median of $runs runs each, run alternately.

| Pair | Input | vantor-convert s | ffmpeg s | Ratio | Target | vantor-convert peak MB | ffmpeg peak MB | Load (1, 5, 15 min) after |
|---|---|---|---|---|---|---|---|---|
EOF
printf '%s\n' "${rows[@]}"
[ -z "$faststart_row" ] || printf '\n%s\n' "$faststart_row"
[ -z "$memory_table" ] || printf '%s\n' "$memory_table"
if [ "${#segment_rows[@]}" -gt 0 ]; then
  cat <<EOF

Segments: --jobs N against one run, median of $runs runs each, run alternately:

| Run | Input | one run s | --jobs s | Speed-up | one run CPU s | --jobs CPU s | CPU ratio | Target | Load (1, 5, 15 min) after |
|---|---|---|---|---|---|---|---|---|---|
EOF
  printf '%s\n' "${segment_rows[@]}"
  cat <<EOF

The reduce and the join of 4 segments on their own (vantor-segment), one run each:

| Input | Output | reduce s | join s | Load (1, 5, 15 min) after |
|---|---|---|---|---|
EOF
  printf '%s\n' "${step_rows[@]}"
fi
if [ "${#x264_avx512_rows[@]}" -gt 0 ]; then
  cat <<EOF

libx264 with and without AVX-512 (asm=$asm_list), median of $runs runs each, run alternately:

| Input | AVX-512 s | without s | Wall | AVX-512 CPU s | without CPU s | CPU | Load (1, 5, 15 min) after |
|---|---|---|---|---|---|---|---|
EOF
  printf '%s\n' "${x264_avx512_rows[@]}"
fi
if [ "${#target_rows[@]}" -gt 0 ]; then
  cat <<EOF

--target vmaf=93 against --balanced --crf 24, median of $runs runs each, run alternately
(encodes: each segment's, from NAME.target.txt):

| Input | fixed CRF s | target s | Ratio | fixed CPU s | target CPU s | Encodes | Target | Load (1, 5, 15 min) after |
|---|---|---|---|---|---|---|---|---|
EOF
  printf '%s\n' "${target_rows[@]}"
fi
if [ "${#base_rows[@]}" -gt 0 ]; then
  cat <<EOF

Against $BENCH_BASE_BIN, median of $runs runs each, run alternately:

| Run | this binary s | base binary s | Ratio | Target | Load (1, 5, 15 min) after |
|---|---|---|---|---|---|
EOF
  printf '%s\n' "${base_rows[@]}"
fi
