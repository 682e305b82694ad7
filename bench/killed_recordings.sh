#!/usr/bin/env bash
# A recording host (1280x720 at 30 frames a second, 48 kHz stereo, pushed
# in real time) killed with SIGKILL at ten random moments between 1.5 s and
# 12 s. For each file left: whether ffmpeg decodes it without a complaint,
# and how far its picture and its sound reach, against the kill moment.
# Passes when every file decodes cleanly and holds both up to at least a
# second before its kill.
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
