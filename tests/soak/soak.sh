#!/usr/bin/env bash
# The full soak in one process: 1,000 thumbnails, 100 recordings, 50
# transcodes and 50 plays in 10 rounds of the same mix (a few minutes), with
# the figures per round on standard error and in the report file.
#
#   tests/soak/soak.sh [build folder (default: build)] [report file]
#
# Extra arguments for the program go in CORVANE_SOAK_ARGS (e.g. "--check").
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
report="${2:-$build/soak-report.txt}"
program="$build/bin/corvane_soak"
if [ ! -x "$program" ]; then
  echo "soak.sh: $program is missing: build with 'cmake --preset default && cmake --build --preset default'" >&2
  exit 2
fi
# The transcoder prints its progress lines on standard output: not wanted here.
# shellcheck disable=SC2086
"$program" --rounds 10 --cycles 5 ${CORVANE_SOAK_ARGS:-} 2> >(tee "$report" >&2) > /dev/null
