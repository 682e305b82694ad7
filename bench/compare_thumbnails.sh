#!/usr/bin/env bash
# Thumbnails of a folder of media files against those an earlier build made
# of the same files: how many are byte-identical, and for the others the
# PSNR between the two (ffmpeg's psnr filter), worst first; the last line
# counts the identical ones.
#
#   bench/compare_thumbnails.sh make REFDIR [CORPUS]     earlier build: write REFDIR
#   bench/compare_thumbnails.sh check REFDIR [CORPUS]    this build: compare with REFDIR
#
# Each is made full size and into the boxes 320x320 and 320x180, with
# build/bin/corvane (CORVANE_TOOL to use another).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tool="${CORVANE_TOOL:-$root/build/bin/corvane}"
mode=${1:?make or check}; ref=${2:?REFDIR}; corpus="${3:-$root/../shared/corpus}"
boxes=(full 320x320 320x180)

make_into() {  # DIR
  for box in "${boxes[@]}"; do
    mkdir -p "$1/$box"
    args=(); [ "$box" = full ] || args=(--box "$box")
    "$tool" thumbnail -q -y -o "$1/$box" "${args[@]}" "$corpus"/* >/dev/null 2>&1 || true
  done
}

case "$mode" in
make) make_into "$ref" ;;
check)
  now="$(mktemp -d "${TMPDIR:-/tmp}/corvane-thumbs.XXXXXX")"
  trap 'rm -rf "$now"' EXIT
  make_into "$now"
  for box in "${boxes[@]}"; do
    for old in "$ref/$box"/*.jpg; do
      new="$now/$box/$(basename "$old")"
      if [ ! -f "$new" ]; then echo "missing	$box	$(basename "$old")"; continue; fi
      if cmp -s "$old" "$new"; then echo "identical	$box	$(basename "$old")"; continue; fi
      size_old=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$old")
      size_new=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$new")
      if [ "$size_old" != "$size_new" ]; then echo "size	$box	$(basename "$old")	$size_old -> $size_new"; continue; fi
      psnr=$(ffmpeg -v error -i "$new" -i "$old" -lavfi psnr=f=- -f null - | sed -n 's/.*psnr_avg:\([^ ]*\).*/\1/p' | head -1)
      echo "psnr	$box	$(basename "$old")	$psnr"
    done
  done >"$now/verdicts"
  grep -v '^identical' "$now/verdicts" | sort -t'	' -k4,4g || true
  echo "$(grep -c '^identical' "$now/verdicts" || true) of $(wc -l <"$now/verdicts") thumbnails byte-identical"
  ;;
*) echo "usage: $0 make|check REFDIR [CORPUS]" >&2; exit 2 ;;
esac
