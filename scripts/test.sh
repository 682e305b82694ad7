#!/usr/bin/env bash
# The whole check on a fresh Debian 12 machine: dependencies, build, every
# test suite, the 32-bit Windows build with its export table and its smoke
# test under wine, and the suites again under AddressSanitizer with
# UndefinedBehaviorSanitizer, and under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"

bash "$root/scripts/install-deps.sh"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_BENCH=ON
cmake --build "$root/build" -j"$jobs"
(cd "$root/build" && ctest --output-on-failure -j"$jobs" --timeout 900)

CORVANE_JOBS="$jobs" bash "$root/scripts/check-windows-build.sh" "$root/build-win" "$root/build"

if [ "${CORVANE_SKIP_SANITIZERS:-0}" != "1" ]; then
  cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DCORVANE_BUILD_BENCH=OFF \
        -DCORVANE_SANITIZE="address;undefined"
  cmake --build "$root/build-asan" -j"$jobs"
  (cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs" --timeout 1800)

  cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_BUILD_BENCH=OFF \
        -DCORVANE_SANITIZE=thread
  cmake --build "$root/build-tsan" -j"$jobs"
  (cd "$root/build-tsan" && TSAN_OPTIONS="suppressions=$root/tests/sanitizers/tsan.supp" \
     ctest --output-on-failure -j"$jobs" --timeout 1800)
fi
