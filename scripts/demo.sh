#!/usr/bin/env bash
# Builds corvane and runs its sample host on media it generates itself: a
# 1280x720 MP4 with a moving test picture and a tone, a 1920x1080 picture
# recorded into the 1280x720 box, thumbnails of the result, that recording
# transcoded, and (on a desktop) the result played.
#
# usage: demo.sh [OUT_DIR]   output in OUT_DIR (default build-demo/out/ in
#                            the checkout, which git ignores)
# It installs only the packages building and running need
# (install-deps.sh --runtime) and builds the tool alone, in build-demo/,
# with CORVANE_JOBS jobs (default: nproc).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/build-demo/out}")"
jobs="${CORVANE_JOBS:-$(nproc)}"

bash "$root/scripts/install-deps.sh" --runtime
cmake -S "$root" -B "$root/build-demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build-demo" -j"$jobs" --target corvane_tool kvr
tool="$root/build-demo/bin/corvane"
mkdir -p "$out"

echo "== corvane encode: 10 s of 1280x720 at 30 fps with 48 kHz stereo"
"$tool" encode -y "$out/demo.mp4" --size 1280x720 --fps 30 --seconds 10 --audio-rate 48000 --channels 2
ffprobe -v error -show_entries stream=codec_name,profile,width,height,nb_frames,sample_rate,channels,duration \
        -of compact "$out/demo.mp4"

echo "== corvane encode: a 1920x1080 picture recorded into the 1280x720 box"
"$tool" encode -y "$out/boxed.mp4" --size 1920x1080 --box 1280x720 --fps 30 --seconds 5
ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,nb_frames -of compact "$out/boxed.mp4"

echo "== corvane thumbnail: full size and into a 320x180 box"
"$tool" thumbnail -y "$out/demo.mp4" "$out/thumb.jpg"
"$tool" thumbnail -y "$out/demo.mp4" "$out/thumb-320x180.jpg" --box 320x180
ffprobe -v error -show_entries stream=codec_name,width,height -of compact "$out/thumb.jpg" "$out/thumb-320x180.jpg" 2>/dev/null ||
  for f in "$out/thumb.jpg" "$out/thumb-320x180.jpg"; do
    ffprobe -v error -show_entries stream=codec_name,width,height -of compact "$f"
  done
echo "== corvane transcode: the boxed recording as H.264 High 1280x720 at 30000/1001 + AAC"
"$tool" transcode -y "$out/boxed.mp4" "$out/transcoded.mp4"
ffprobe -v error -show_entries stream=codec_name,profile,width,height,r_frame_rate,nb_frames -of compact \
        "$out/transcoded.mp4"

if [ -n "${DISPLAY:-}" ]; then
  echo "== corvane play: demo.mp4 in a window (q quits)"
  "$tool" play "$out/demo.mp4" || echo "(could not play: no display or sound device?)"
else
  echo "== corvane play: no DISPLAY here; on a desktop run: $tool play $out/demo.mp4"
fi
echo "demo output in $out"
