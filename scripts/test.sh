#!/usr/bin/env bash
# The whole check on a fresh Debian 12 machine: dependencies, build, every
# test suite, the 32-bit Windows build and its export table, and the suites
# again under AddressSanitizer with UndefinedBehaviorSanitizer, and under
# ThreadSanitizer. The three configurations are CMakePresets.json's
# "default", "asan" and "tsan".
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

bash "$root/scripts/check-windows-build.sh" "$root/build-win"

if [ "${CORVANE_SKIP_SANITIZERS:-0}" != "1" ]; then
  check asan
  check tsan
fi
