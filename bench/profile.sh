#!/usr/bin/env bash
# Where the time goes, sampled by perf over whole runs of the sample host:
# a thumbnail of a 1080p clip (ten runs, so start-up is counted as often as
# a user pays it), a recording of 1080p frames scaled into 1280x720, and a
# batch of 200 small clips in one process. The
# samples are grouped by the library they fall in, and each library stands
# for one stage of the work. Writes profile.md into RESULTS.
#
# usage: bench/profile.sh TOOL WORKDIR RESULTS
set -euo pipefail
tool=$1 work=$2 results=$3
mkdir -p "$work"
command -v perf >/dev/null || { echo "perf is missing (linux-perf)" >&2; exit 1; }

ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 5 -c:v libx264 -preset veryfast -g 30 \
       -pix_fmt yuv420p "$work/clip.mp4"
ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -t 2 -c:v libx264 -preset veryfast -g 30 \
       -pix_fmt yuv420p "$work/small.mp4"
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 90 -pix_fmt yuv420p -f rawvideo "$work/1080.yuv"

# stage DSO: what a library's time is spent on in these runs.
stage() {
  case "$1" in
  ld-linux*|ld-*.so*) echo "start-up: loading and linking the libraries" ;;
  libavcodec*) echo "decoding (libavcodec)" ;;
  libavformat*) echo "demuxing and muxing (libavformat)" ;;
  libswscale*) echo "colour conversion (libswscale)" ;;
  libkvr*) echo "scaling and rotation (libkvr)" ;;
  libhwy*|libjxl*|libdav1d*|libvpx*|libaom*|libSvt*|librav1e*) echo "start-up: initialisers of FFmpeg's codec libraries" ;;
  libturbojpeg*|libjpeg*) echo "JPEG encoding (libjpeg-turbo)" ;;
  libx264*) echo "H.264 encoding (libx264)" ;;
  libavutil*) echo "FFmpeg utilities (libavutil)" ;;
  libmfcompat*|libcorvane*) echo "corvane and its platform layer (copies, glue)" ;;
  libc.so*|libc-*) echo "C library (memory copies, allocation, reads)" ;;
  libstdc++*) echo "C++ library" ;;
  *kernel*) echo "kernel (file reads, page faults, process start)" ;;
  corvane) echo "the sample host (test picture, raw file reading)" ;;
  bash|dash|sh) echo "the loop's shell" ;;
  *) echo "other ($1)" ;;
  esac
}

profile() {  # TITLE UNITS UNIT_NAME FILE -- COMMAND...: UNITS thumbnails or frames in the run
  local title=$1 units=$2 unit=$3 data=$4; shift 5
  perf record -q -F 2999 -o "$data" -- "$@" >/dev/null 2>&1
  # The CPU time of the same run without perf, for the shares' milliseconds.
  /usr/bin/time -f "%U %S" -o "$work/cpu" "$@" >/dev/null 2>&1
  local cpuMs
  cpuMs=$(tail -1 "$work/cpu" | awk -v n="$units" '{ printf "%.2f", ($1 + $2) * 1000 / n }')
  echo "### $title"
  echo
  echo "CPU time: $cpuMs ms per $unit (all threads; a run without perf)."
  echo
  echo "| stage | share of samples | CPU ms per $unit |"
  echo "|---|---:|---:|"
  perf report -i "$data" --sort dso --stdio --no-children -q 2>/dev/null |
    awk 'NF >= 2 { gsub(/%/, "", $1); print $1 "\t" $2 }' | while IFS=$'\t' read -r share dso; do
      printf '%s\t%s\n' "$(stage "$dso")" "$share"
    done | awk -F'\t' -v cpu="$cpuMs" '{ sum[$1] += $2; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
      END { for (i = 1; i <= n; i++) if (sum[order[i]] >= 0.5)
              printf "| %s | %.1f%% | %.2f |\n", order[i], sum[order[i]], sum[order[i]] * cpu / 100 }' |
    sort -t'|' -k3 -rn
  echo
}

{
  profile "A thumbnail of a 5 s 1080p clip into 320x180 (ten runs, each a new process)" 10 thumbnail "$work/thumb.data" -- \
    bash -c 'for i in 1 2 3 4 5 6 7 8 9 10; do "$0" thumbnail -y "$1" "$2" --box 320x180; done' \
    "$tool" "$work/clip.mp4" "$work/thumb.jpg"
  profile "Recording 90 frames of 1920x1080 into the 1280x720 box (one process)" 90 frame "$work/record.data" -- \
    "$tool" encode -y "$work/rec.mp4" --video-in "$work/1080.yuv" --size 1920x1080 --box 1280x720 --fps 30 --no-audio
  mkdir -p "$work/batch"
  for i in $(seq 1 200); do cp "$work/small.mp4" "$work/batch/clip$i.mp4"; done
  profile "A batch of 200 thumbnails of 2 s 640x360 clips (one process, all cores)" 200 file "$work/batch.data" -- \
    "$tool" thumbnail -y -o "$work/thumbs" --box 320x180 "$work"/batch/*.mp4
} >"$results/profile.md"
