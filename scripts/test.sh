#!/usr/bin/env bash
# The whole check on a fresh Debian 12 machine: dependencies, build, every
# test suite of the default preset (the corpus included), the 32-bit Windows
# build with its smoke test under wine and its zip, the Debian packages
# (built, checked by lintian, installed, the examples built against them,
# purged), the suites again under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer,
# and the fuzz gate (each fuzz target over its regression inputs, seeds and
# a fixed sequence of mutants: the same inputs on every run). .ci/run is
# this script on a clean clone.
#
# usage: scripts/test.sh                    the whole check
#        scripts/test.sh --quick [ARGS...]  the inner loop: build the default
#                                           preset and run its ctest alone;
#                                           ARGS go to ctest (-R Player, -L corpus)
#
# Which cases each preset runs, by the ctest labels set in tests/ (CMakeLists.txt):
#   default  every case but "long-media" (corpus files too long for CI; run
#            them with ctest -L long-media), the corpus ("corpus") included
#   asan     the corpus cases labelled "corpus-asan-subset" (a few small
#            files), then every case but "soak", "wholefile" (whole
#            recordings at full HD, minutes at -O0 under ASan, the same code
#            judged on the smaller pictures) and the rest of the corpus
#   tsan     the same but the corpus and "nothreads" (suites whose code
#            runs no thread of its own: file names, JPEG, the bench report)
# Cases that wait on the clock more than they compute (label "realtime",
# and the corpus's playback rows, corpus/play*) run last in each preset,
# with two slots a core.
#
# Environment:
#   CORVANE_JOBS             build jobs and ctest slots (default: nproc)
#   CORVANE_SKIP_SANITIZERS  1 leaves out the asan and tsan passes
#   CORVANE_SKIP_FUZZ        1 leaves out the fuzz gate
#   CCACHE_DIR               the compiler cache (default
#                            ~/.cache/corvane/ccache, kept between runs; an
#                            empty one fills on the first run)
# Every build goes through ccache when it is installed, with paths taken
# relative to the checkout, so a clean clone in another folder hits what an
# earlier run compiled.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${CORVANE_JOBS:-$(nproc)}"
quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi

bash "$root/scripts/install-deps.sh"

if command -v ccache >/dev/null; then
  if [ -z "${CCACHE_DIR:-}" ]; then
    export CCACHE_DIR="${XDG_CACHE_HOME:-$HOME/.cache}/corvane/ccache"
  fi
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  ccache --zero-stats >/dev/null
fi

cd "$root"
timings=()
failed=()
# stage NAME COMMAND...: runs the command and keeps its time for the
# summary. A stage that fails does not stop the later ones, so that one run
# shows every failure; the script then exits 1.
stage() {
  local name="$1" start=$SECONDS status=0
  shift
  echo "test.sh: -- $name"
  "$@" || status=$?
  timings+=("$(printf '%-24s %5d s' "$name" $((SECONDS - start)))")
  if [ "$status" -ne 0 ]; then
    failed+=("$name")
    echo "test.sh: $name FAILED (exit $status)"
  fi
}
summary() {
  echo "test.sh: time per stage"
  printf '  %s\n' "${timings[@]}"
  printf '  %-24s %5d s\n' total "$SECONDS"
  if command -v ccache >/dev/null; then ccache --show-stats | sed -n '/Hits:/p;/Misses:/p' | head -n 2; fi
  if [ "${#failed[@]}" -ne 0 ]; then
    echo "test.sh: FAILED: ${failed[*]}"
    exit 1
  fi
}

build() {
  cmake --preset "$1" && cmake --build --preset "$1" -j"$jobs"
}
# run_tests PRESET SLOTS [CTEST_ARGS...]: a label filter that selects nothing
# (a label no test carries yet) is not a failure.
run_tests() {
  local preset="$1" slots="$2"
  shift 2
  ctest --preset "$preset" -j"$slots" --no-tests=ignore "$@"
}
# Cases that wait on the clock more than they compute: the label "realtime"
# and the corpus's playback rows.
clock_names='^corpus/play'
# run_suites PRESET SKIP: the cases whose labels SKIP (a regex) does not
# match; those that compute with one slot a core, then those that wait on
# the clock with two.
run_suites() {
  local preset="$1" skip="$2" status=0
  run_tests "$preset" "$jobs" -LE "^(realtime|$skip)\$" -E "$clock_names" || status=1
  run_tests "$preset" $((2 * jobs)) -L '^realtime$' -LE "^($skip)\$" || status=1
  run_tests "$preset" $((2 * jobs)) -R "$clock_names" -LE "^(realtime|$skip)\$" || status=1
  return "$status"
}

if [ "$quick" = 1 ]; then
  stage "default build" build default
  stage "default tests" run_tests default "$jobs" "$@"
  summary
  exit 0
fi

stage "default build" build default
stage "default tests" run_suites default long-media
stage "windows build+smoke" env CORVANE_JOBS="$jobs" bash "$root/scripts/check-windows-build.sh" \
  "$root/build-win" "$root/build"
# The Debian packages: built from debian/ on a copy of the tree in
# build-deb/, lintian, installed on this machine, every example built
# against them both ways and run, purged again.
stage "debian packages" env CORVANE_JOBS="$jobs" bash "$root/scripts/check-packages.sh" "$root/build-deb"

if [ "${CORVANE_SKIP_SANITIZERS:-0}" != "1" ]; then
  stage "asan build" build asan
  # The corpus subset first: its files are the longest cases.
  stage "asan corpus subset" run_tests asan "$jobs" -L '^corpus-asan-subset$' -LE '^long-media$'
  stage "asan tests" run_suites asan 'soak|wholefile|corpus|corpus-asan-subset|long-media'
  stage "tsan build" build tsan
  stage "tsan tests" run_suites tsan 'soak|wholefile|corpus|corpus-asan-subset|long-media|nothreads'
fi

# The fuzz gate (clang, build-fuzz/): every target replays its regression
# inputs and seeds, then runs a fixed number of mutants from a fixed seed
# (about a minute a target), one target a core. Its verdict depends on the
# inputs alone, not on timing; open-ended fuzzing is `scripts/fuzz.sh
# --explore`, outside this run.
if [ "${CORVANE_SKIP_FUZZ:-0}" != "1" ]; then
  stage "fuzz build+gate" env CORVANE_JOBS="$jobs" CORVANE_FUZZ_PARALLEL="${CORVANE_FUZZ_PARALLEL:-$jobs}" \
    bash "$root/scripts/fuzz.sh"
fi

summary
