#!/usr/bin/env bash
# A recording host (1280x720 at 30 frames a second, 48 kHz stereo, pushed
# in real time) killed with SIGKILL at ten random moments between 1.5 s and
# 12 s; then the same host, pushing 3 s as fast as it can, ended inside
# stop at each step of finishing the file in turn (the sink writer's test
# hook, MFCOMPAT_TEST_EXIT_AT_FINISH_STEP). For each file left: whether
# ffmpeg decodes it without a complaint, how far its picture and its sound
# reach, and the seconds lost: from the kill moment (inside stop: from the
# last frame pushed) to the end of the shorter stream. Passes when every
# file decodes cleanly and loses at most a second, and a file killed inside
# stop shows every picture to its end (no hole before the last frame).
#
#   bench/killed_recordings.sh [BUILD_DIR] [MOMENTS]   (default build/, 10)
# About two minutes of wall time (the recordings run in real time), little CPU.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
moments="${2:-10}"
tests="$build/bin/encmux_tests"
[ -x "$tests" ] || { echo "killed_recordings.sh: build $tests first (cmake --build --preset default)" >&2; exit 1; }
CORVANE_KILL_MOMENTS="$moments" CORVANE_KILL_BY_CLOCK=1 \
  "$tests" --gtest_filter='KilledRecording.*' | grep -E '^\[ killed|OK \]|FAILED|Failure|actual'
