#!/usr/bin/env bash
# Builds corvane and records demo media it generates itself: a 1280x720 MP4
# with a moving test picture and a tone. Output goes to ./corvane-demo/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$PWD/corvane-demo}"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target corvane_tool kvr
tool="$root/build/bin/corvane"
mkdir -p "$out"

echo "== corvane encode: 10 s of 1280x720 at 30 fps with 48 kHz stereo"
"$tool" encode "$out/demo.mp4" --size 1280x720 --fps 30 --seconds 10 --audio-rate 48000 --channels 2
ffprobe -v error -show_entries stream=codec_name,profile,width,height,nb_frames,sample_rate,channels,duration \
        -of compact "$out/demo.mp4"
echo "demo output in $out"
