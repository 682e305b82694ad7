#!/usr/bin/env bash
# A thumbnail's time stage by stage, for a 1080p and a 2160p clip: the
# process start-up before main (the wall time of `corvane --version`, which
# loads the libraries and does nothing else), then the CPU time of whole
# thumbnail runs sampled by perf and grouped by the library each sample
# falls in: reading (libavformat), decoding (libavcodec and the codec
# libraries), converting (libswscale, kvr, corvane's own copies), encoding
# (libjpeg-turbo), and what is left (the dynamic linker, the kernel's page
# faults and file reads, the C library). Writes breakdown.md into RESULTS.
#
# usage: bench/breakdown.sh TOOL WORKDIR RESULTS [RUNS]
set -euo pipefail
tool=$1 work=$2 results=$3 runs=${4:-10}
mkdir -p "$work"
command -v perf >/dev/null || { echo "perf is missing (linux-perf)" >&2; exit 1; }

median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
wallMs() {  # RUNS COMMAND...: median wall milliseconds over RUNS runs after a warm-up
  local n=$1; shift
  "$@" >/dev/null 2>&1 || true
  for _ in $(seq "$n"); do
    local start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || true
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f\n", (b - a) * 1000 }'
  done | median
}

stageOf() {
  case "$1" in
  libavformat*) echo reading ;;
  libavcodec*|libdav1d*|libvpx*|libaom*|libx265*|libde265*|libopenjp2*) echo decoding ;;
  libswscale*|libkvr*|libcorvane*|libmfcompat*) echo converting ;;
  libturbojpeg*|libjpeg*) echo encoding ;;
  ld-linux*|ld-*.so*|libhwy*|libjxl*|libSvt*|librav1e*) echo linking ;;
  *kernel*) echo kernel ;;
  *) echo other ;;
  esac
}

row() {  # LABEL CLIP BOX...: one table row
  local label=$1 clip=$2; shift 2
  local whole cpuMs
  whole=$(wallMs "$runs" "$tool" thumbnail -y "$clip" "$work/b.jpg" "$@")
  perf record -q -F 2999 -o "$work/breakdown.data" -- \
    bash -c 'n=$1; shift; for i in $(seq "$n"); do "$@"; done' _ "$runs" "$tool" thumbnail -y "$clip" "$work/b.jpg" "$@" \
    >/dev/null 2>&1
  /usr/bin/time -f "%U %S %R %M" -o "$work/cpu" \
    bash -c 'n=$1; shift; for i in $(seq "$n"); do "$@"; done' _ "$runs" "$tool" thumbnail -y "$clip" "$work/b.jpg" "$@" \
    >/dev/null 2>&1
  cpuMs=$(tail -1 "$work/cpu" | awk -v n="$runs" '{ printf "%.2f", ($1 + $2) * 1000 / n }')
  faults=$(tail -1 "$work/cpu" | awk -v n="$runs" '{ printf "%.0f", $3 / n }')
  peakMiB=$(tail -1 "$work/cpu" | awk '{ printf "%.1f", $4 / 1024 }')
  perf report -i "$work/breakdown.data" --sort dso --stdio --no-children -q 2>/dev/null |
    awk 'NF >= 2 { gsub(/%/, "", $1); print $1 "\t" $2 }' | while IFS=$'\t' read -r share dso; do
      printf '%s\t%s\n' "$(stageOf "$dso")" "$share"
    done | awk -F'\t' -v cpu="$cpuMs" -v label="$label" -v whole="$whole" -v before="$beforeMain" \
               -v faults="$faults" -v peak="$peakMiB" '
      { sum[$1] += $2 }
      END {
        printf "| %s | %.1f | %.1f | %.1f | %d | %.1f |", label, whole, before, cpu, faults, peak
        split("reading decoding converting encoding linking kernel other", names, " ")
        for (i = 1; i <= 7; i++) printf " %.1f |", sum[names[i]] * cpu / 100
        printf "\n"
      }'
}

ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 10 -c:v libx264 -preset veryfast -g 30 \
       -pix_fmt yuv420p "$work/b1080.mp4"
ffmpeg -v error -y -f lavfi -i testsrc2=size=3840x2160:rate=30 -t 3 -c:v libx264 -preset veryfast -g 30 \
       -pix_fmt yuv420p "$work/b2160.mp4"
beforeMain=$(wallMs "$runs" "$tool" --version)
# The floor under any thumbnailer built on FFmpeg's shared libraries: a
# process that links libavformat (and so libavcodec and the whole tree of
# libraries they need) and does nothing.
floor="$work/ffmpeg_floor" floorMs="" floorLibs=""
if printf 'unsigned avformat_version(void);\nint main(int c, char** v) { (void)v; return c > 5 ? (int)avformat_version() : 0; }\n' |
   cc -x c - -o "$floor" $(pkg-config --libs libavformat) 2>/dev/null; then
  floorMs=$(wallMs "$runs" "$floor")
  floorLibs=$(ldd "$floor" | grep -c '=>' || true)
fi
/usr/bin/time -f "%R" -o "$work/faults" "$tool" --version >/dev/null 2>&1 || true
beforeFaults=$(tail -1 "$work/faults")
{
  echo "Wall times are medians of $runs runs; the stages share out the CPU time (all"
  echo "threads) by perf's samples. Before main is the whole start-up and exit of a"
  echo "process that only loads the libraries (\`corvane --version\`); linking, kernel"
  echo "and other hold the rest of the start-up (the dynamic linker, page faults of"
  echo "the libraries and the pictures, file reads, the C library). Page faults"
  echo "count one thumbnail's minor faults ($beforeFaults of them are the start-up's alone,"
  echo "the libraries' pages): each fresh page of a picture is one, and on this machine"
  echo "they are most of the kernel's time; peak is the largest resident size."
  if [ -n "$floorMs" ]; then
    echo "A process that only links FFmpeg's libavformat ($floorLibs libraries with what they"
    echo "need) and does nothing takes $(printf %.1f "$floorMs") ms: of corvane's $(printf %.1f "$beforeMain") ms before main, that much"
    echo "is the floor under any thumbnailer built on these libraries."
  fi
  echo
  echo "| thumbnail | whole (wall ms) | before main (wall ms) | CPU ms | page faults | peak MiB | reading | decoding | converting | encoding | linking | kernel | other |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  row "10 s 1080p clip, full size" "$work/b1080.mp4"
  row "10 s 1080p clip into 320x180" "$work/b1080.mp4" --box 320x180
  row "3 s 2160p clip into 320x180" "$work/b2160.mp4" --box 320x180
  echo
} >"$results/breakdown.md"
