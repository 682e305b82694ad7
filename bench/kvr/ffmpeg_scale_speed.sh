#!/usr/bin/env bash
# ffmpeg's own scaler on kvr_bench's main geometry: 300 raw I420 1920x1080
# frames scaled to 1280x720, default (bicubic) flags. Prints ms per frame of
# the scale alone (the run minus a pass-through run over the same input), with
# ffmpeg's default filter threads and with one.
set -euo pipefail
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 300 \
  -f rawvideo -pix_fmt yuv420p "$work/in.yuv"
input=(-hide_banner -nostdin -benchmark -f rawvideo -pix_fmt yuv420p -s 1920x1080 -i "$work/in.yuv")
rtime() { ffmpeg "${input[@]}" "$@" -f null - 2>&1 | sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p'; }
base=$(rtime -vf null)
for threads in default 1; do
  opts=(); [ "$threads" = default ] || opts=(-filter_threads "$threads")
  run=$(rtime "${opts[@]}" -vf scale=1280:720)
  awk -v r="$run" -v b="$base" -v t="$threads" 'BEGIN { printf "ffmpeg scale 1080p->720p (%s threads): %.3f ms/frame\n", t, (r - b) * 1000 / 300 }'
done
