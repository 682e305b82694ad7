#!/usr/bin/env bash
# Plays a 10 s 1280x720 H.264/AAC clip to its end with `corvane play` and
# with ffplay, in turns, in windows of the same size on one private Xvfb
# server and with the same SDL audio driver (disk by default: the sound is
# written to a file in real time). Prints each run, the CPU-time ratio
# (corvane / ffplay, user + system; goal <= 0.8) and both peak memories.
# ffplay runs as it comes (SDL picks its renderer: on a machine without a GPU
# that is OpenGL in Mesa's software rasteriser) and, for a second figure,
# with SDL's software renderer and framebuffer as corvane's player uses.
#
# usage: bench/player/play_vs_ffplay.sh [BUILD_DIR]
#   CORVANE_BENCH_REPEATS  runs of each player (default 3)
#   CORVANE_BENCH_AUDIO    SDL audio driver (default disk)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
tool="$build/bin/corvane"
[ -x "$tool" ] || { echo "build corvane first (cmake --build $build --target corvane_tool)"; exit 1; }
command -v ffplay >/dev/null || { echo "ffplay is missing (apt-get install ffmpeg)"; exit 1; }
repeats="${CORVANE_BENCH_REPEATS:-3}"
work="$(mktemp -d)"
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

exec 3> >(cat > "$work/display")
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"
export SDL_AUDIODRIVER="${CORVANE_BENCH_AUDIO:-disk}" SDL_DISKAUDIOFILE="$work/sound.raw"

clip="$work/clip.mp4"
ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=10 \
       -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 -ac 2 \
       -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k "$clip"

# "user system wall peak-kB" of one run
run() {
  /usr/bin/time -f "%U %S %e %M" -o "$work/time" "$@" </dev/null >/dev/null 2>"$work/stderr" ||
    { cat "$work/stderr" >&2; return 1; }
  cat "$work/time"
}

ours_cpu=0; ref_cpu=0; ours_peak=0; ref_peak=0; soft_cpu=0; soft_peak=0
for i in $(seq "$repeats"); do
  read -r u s e m <<<"$(run "$tool" play "$clip" --size 1280x720)"
  ours_cpu=$(awk -v a="$ours_cpu" -v u="$u" -v s="$s" 'BEGIN { print a + u + s }')
  [ "$m" -gt "$ours_peak" ] && ours_peak=$m
  printf "run %d  corvane play  cpu %6.2f s  wall %6.2f s  peak %7.1f MiB\n" "$i" "$(awk -v u="$u" -v s="$s" 'BEGIN{print u+s}')" "$e" "$(awk -v m="$m" 'BEGIN{print m/1024}')"
  read -r u s e m <<<"$(run ffplay -v error -nostats -autoexit -x 1280 -y 720 "$clip")"
  ref_cpu=$(awk -v a="$ref_cpu" -v u="$u" -v s="$s" 'BEGIN { print a + u + s }')
  [ "$m" -gt "$ref_peak" ] && ref_peak=$m
  printf "run %d  ffplay        cpu %6.2f s  wall %6.2f s  peak %7.1f MiB\n" "$i" "$(awk -v u="$u" -v s="$s" 'BEGIN{print u+s}')" "$e" "$(awk -v m="$m" 'BEGIN{print m/1024}')"
  read -r u s e m <<<"$(SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0 \
                        run ffplay -v error -nostats -autoexit -x 1280 -y 720 "$clip")"
  soft_cpu=$(awk -v a="$soft_cpu" -v u="$u" -v s="$s" 'BEGIN { print a + u + s }')
  [ "$m" -gt "$soft_peak" ] && soft_peak=$m
  printf "run %d  ffplay (sw)   cpu %6.2f s  wall %6.2f s  peak %7.1f MiB\n" "$i" "$(awk -v u="$u" -v s="$s" 'BEGIN{print u+s}')" "$e" "$(awk -v m="$m" 'BEGIN{print m/1024}')"
done
awk -v o="$ours_cpu" -v r="$ref_cpu" -v om="$ours_peak" -v rm="$ref_peak" -v n="$repeats" 'BEGIN {
  printf "play 10 s 1280x720 (%d runs each): corvane cpu %.2f s/run, peak %.1f MiB | ffplay cpu %.2f s/run, peak %.1f MiB | cpu ratio %.2f (goal <= 0.80)\n",
         n, o / n, om / 1024, r / n, rm / 1024, (r > 0 ? o / r : 0) }'
awk -v o="$ours_cpu" -v r="$soft_cpu" -v rm="$soft_peak" -v n="$repeats" 'BEGIN {
  printf "against ffplay with SDL software rendering: ffplay cpu %.2f s/run, peak %.1f MiB | cpu ratio %.2f\n",
         r / n, rm / 1024, (r > 0 ? o / r : 0) }'
