#!/usr/bin/env bash
# Makes the media fuzzer's seed corpus in the given folder with ffmpeg's
# synthetic sources: a few frames each, small sizes, one file per container
# and per trait the readers care about (display matrix, pixel aspect, odd
# sizes, B-frames, audio beside video, no video at all).
set -euo pipefail
out="$1"
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
src="testsrc2=size=64x48:rate=10:duration=0.8"
tone="sine=frequency=440:sample_rate=8000:duration=0.8"
x264="-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 4 -crf 40"

ff -f lavfi -i "$src" -f lavfi -i "$tone" $x264 -c:a aac -b:a 16k -shortest "$out/h264_aac.mp4"
ff -f lavfi -i "$src" -c:v libx264 -preset veryfast -bf 2 -g 5 -crf 40 -pix_fmt yuv420p "$out/h264_bframes.mp4"
# The display matrix is written when the stream is copied, not encoded.
ff -i "$out/h264_bframes.mp4" -c copy -metadata:s:v:0 rotate=90 "$out/rotated.mov"
ff -i "$out/h264_bframes.mp4" -c copy -metadata:s:v:0 rotate=270 "$out/rotated270.mp4"
ff -f lavfi -i "$src" $x264 -vf setsar=4/3 "$out/aspect.mkv"
ff -f lavfi -i "testsrc2=size=97x61:rate=10:duration=0.8" -c:v libvpx -b:v 50k -deadline realtime "$out/odd.webm"
ff -f lavfi -i "testsrc2=size=97x61:rate=10:duration=0.8" -c:v mpeg4 -q:v 20 "$out/odd.avi"
ff -f lavfi -i "$src" -f lavfi -i "$tone" -c:v mpeg2video -q:v 20 -c:a mp2 -b:a 32k -shortest "$out/mpeg2.ts"
ff -f lavfi -i "testsrc2=size=2x2:rate=5:duration=0.4" $x264 "$out/tiny.mp4"
ff -f lavfi -i "$tone" -c:a aac -b:a 16k "$out/audio_only.m4a"
