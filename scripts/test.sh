#!/usr/bin/env bash
# The whole check on a fresh Debian 12 machine: dependencies, build, every
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${CORVANE_JOBS:-$(nproc)}"

bash "$root/scripts/install-deps.sh"

cd "$root"
check() {
  cmake --preset "$1"
  cmake --build --preset "$1" -j"$jobs"
  ctest --preset "$1" -j"$jobs"
}

check default

CORVANE_JOBS="$jobs" bash "$root/scripts/check-windows-build.sh" "$root/build-win" "$root/build"

if [ "${CORVANE_SKIP_SANITIZERS:-0}" != "1" ]; then
  check asan
  check tsan
fi

# libFuzzer targets (clang, build-fuzz/): a bounded run each, about four
# minutes of fuzzing plus the build; CORVANE_FUZZ_SECONDS sets the time.
if [ "${CORVANE_SKIP_FUZZ:-0}" != "1" ]; then
  CORVANE_JOBS="$jobs" bash "$root/scripts/fuzz.sh"
fi
