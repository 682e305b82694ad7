#!/usr/bin/env bash
# Whole-run comparisons against ffmpeg's own tools on the same inputs, with
# the same x264 settings as corvane's encoder (preset veryfast, ABR at the
# pipeline's bitrate, 2 B-frames, GOP 450, CABAC, High profile). Prints wall
# times, their ratio (corvane / reference; goal <= 1.0) and peak memory.
#
# The transcode case alternates the two commands run by run (so that load
# on the machine falls on both alike) and reports the best time of each.
#
# usage: bench/whole_runs.sh [BUILD_DIR] [encode|scale|thumbnail|transcode ...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"; shift || true
which=("$@"); [ ${#which[@]} -gt 0 ] || which=(encode scale thumbnail transcode)
tool="$build/bin/corvane"
[ -x "$tool" ] || { echo "build corvane first (cmake --build $build --target corvane_tool kvr)"; exit 1; }
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
repeats="${CORVANE_BENCH_REPEATS:-5}"

# best-of-N wall seconds (microsecond clock) and peak resident kilobytes of a command
measure() {
  local best="" peak=0
  for _ in $(seq "$repeats"); do
    local start=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr"; return 1; }
    local secs
    secs=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }')
    read -r kb < "$work/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($secs < $best)}"; then best=$secs; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  echo "$best $peak"
}

report() {  # label ours-result reference-result
  read -r ours oursKb <<<"$2"; read -r ref refKb <<<"$3"
  awk -v l="$1" -v o="$ours" -v r="$ref" -v om="$oursKb" -v rm="$refKb" 'BEGIN {
    printf "%-34s corvane %7.3f s %7.1f MiB | reference %7.3f s %7.1f MiB | ratio %.2f\n",
           l, o, om / 1024, r, rm / 1024, (r > 0 ? o / r : 0) }'
}

# One timed run: "seconds peak-kilobytes".
timed() {
  local start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr"; return 1; }
  local kb; read -r kb < "$work/time"
  awk -v a="$start" -v b="$EPOCHREALTIME" -v kb="$kb" 'BEGIN { printf "%.4f %d\n", b - a, kb }'
}

# Best time and peak memory of two commands run in turn; the commands are
# given as the names of two arrays.
alternate() {
  local -n first=$1 second=$2
  local bestA="" bestB="" peakA=0 peakB=0 t kb
  for _ in $(seq "$repeats"); do
    read -r t kb <<<"$(timed "${first[@]}")"
    if [ -z "$bestA" ] || awk "BEGIN{exit !($t < $bestA)}"; then bestA=$t; fi
    [ "$kb" -gt "$peakA" ] && peakA=$kb
    read -r t kb <<<"$(timed "${second[@]}")"
    if [ -z "$bestB" ] || awk "BEGIN{exit !($t < $bestB)}"; then bestB=$t; fi
    [ "$kb" -gt "$peakB" ] && peakB=$kb
  done
  echo "$bestA $peakA|$bestB $peakB"
}

x264opts=(-c:v libx264 -preset veryfast -bf 2 -g 450 -coder cabac -profile:v high)

for case in "${which[@]}"; do
  case "$case" in
  encode)
    ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v 300 -pix_fmt yuv420p -f rawvideo "$work/720.yuv"
    ours=$(measure "$tool" encode -y "$work/ours.mp4" --video-in "$work/720.yuv" --size 1280x720 --fps 30 --no-audio)
    ref=$(measure ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 1280x720 -r 30 -i "$work/720.yuv" \
          "${x264opts[@]}" -b:v 1800k -f mp4 "$work/ref.mp4")
    report "encode 300 x 1280x720" "$ours" "$ref" ;;
  scale)
    ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 300 -pix_fmt yuv420p -f rawvideo "$work/1080.yuv"
    ours=$(measure "$tool" encode -y "$work/ours.mp4" --video-in "$work/1080.yuv" --size 1920x1080 --box 1280x720 --fps 30 --no-audio)
    ref=$(measure ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 30 -i "$work/1080.yuv" \
          -vf scale=1280:720 "${x264opts[@]}" -b:v 1800k -f mp4 "$work/ref.mp4")
    report "scale+encode 300 x 1080p -> 720p" "$ours" "$ref" ;;
  thumbnail)
    ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 10 -c:v libx264 -preset veryfast -g 30 \
           -pix_fmt yuv420p "$work/clip.mp4"
    ours=$(measure "$tool" thumbnail -y "$work/clip.mp4" "$work/ours.jpg")
    ref=$(measure ffmpegthumbnailer -i "$work/clip.mp4" -o "$work/ref.jpg" -s 0)
    report "thumbnail 1080p full size" "$ours" "$ref"
    ours=$(measure "$tool" thumbnail -y "$work/clip.mp4" "$work/ours.jpg" --box 320x180)
    ref=$(measure ffmpegthumbnailer -i "$work/clip.mp4" -o "$work/ref.jpg" -s 320)
    report "thumbnail 1080p into 320x180" "$ours" "$ref" ;;
  transcode)
    # The transcoder's fixed output: 1280x720 at 30000/1001, 1,799,100 bit/s,
    # AAC 44.1 kHz stereo at 128 kbit/s.
    ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i sine=f=440:r=48000 -t 10 \
           -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k "$work/clip.mp4"
    oursCmd=("$tool" transcode -y "$work/clip.mp4" "$work/ours.mp4")
    refCmd=(ffmpeg -v error -y -i "$work/clip.mp4" -vf scale=1280:720 -r 30000/1001 "${x264opts[@]}" -b:v 1799100 \
            -c:a aac -ar 44100 -ac 2 -b:a 128k -f mp4 "$work/ref.mp4")
    both=$(alternate oursCmd refCmd)
    report "transcode 10 s 1080p -> 720p + AAC" "${both%%|*}" "${both#*|}" ;;
  *) echo "unknown case $case"; exit 2 ;;
  esac
done
