#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers, build-fuzz/) and runs each for a bounded time. A crash, a hang
# (an input running longer than the per-input limit), a leak, running out
# of memory or a sanitizer report fails the run; the input that did it is
# left in build-fuzz/artifacts/<target>/ (copy it into
# tests/fuzz/regressions/<target>/ once the fault is mended, so ctest
# replays it from then on).
#
# Environment:
#   CORVANE_FUZZ_SECONDS   run time per target (default 60)
#   CORVANE_FUZZ_TIMEOUT   per-input limit in seconds (default 20; 60 for
#                          fuzz_media and fuzz_transcode, whose mutated
#                          headers may declare pictures of up to 16383 x
#                          16383 that are decoded and scaled whole, as a
#                          real file of that size is)
#   CORVANE_FUZZ_PIPELINE  how the pipeline target runs:
#                            full (default)  every input class
#                            tame            without extreme timestamps,
#                                            inconsistent frame fields, or
#                                            stop/close while the other
#                                            thread pushes: to look past a
#                                            fault of those classes that
#                                            is not mended yet
#                            0               not at all
#   CORVANE_FUZZ_TARGETS   targets to run, space-separated (default:
#                          fuzz_media fuzz_transcode fuzz_vpp fuzz_pipeline)
#   CORVANE_JOBS           build jobs (default 4)
#   CORVANE_FUZZ_PARALLEL  targets fuzzed at the same time (default 1)
# Each target runs as one process (no -jobs/-workers), so a run takes one
# core besides the library's own threads; with CORVANE_FUZZ_PARALLEL=N the
# targets run N at a time, each still for its full time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
seconds="${CORVANE_FUZZ_SECONDS:-60}"
jobs="${CORVANE_JOBS:-4}"
parallel="${CORVANE_FUZZ_PARALLEL:-1}"
pipeline_mode="${CORVANE_FUZZ_PIPELINE:-full}"

default_targets="fuzz_media fuzz_transcode fuzz_vpp"
case "$pipeline_mode" in
  tame) default_targets="$default_targets fuzz_pipeline"
        export CORVANE_FUZZ_PIPELINE_AVOID="${CORVANE_FUZZ_PIPELINE_AVOID:-times,frames,control}" ;;
  full|1) default_targets="$default_targets fuzz_pipeline"
        export CORVANE_FUZZ_PIPELINE_AVOID="${CORVANE_FUZZ_PIPELINE_AVOID:-}" ;;
  0) ;;
  *) echo "fuzz: CORVANE_FUZZ_PIPELINE must be tame, full or 0" >&2; exit 2 ;;
esac
targets="${CORVANE_FUZZ_TARGETS:-$default_targets}"

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON \
  -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF -DCORVANE_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target $targets

bash "$root/tests/fuzz/make_media_seeds.sh" "$build/fuzz-seeds/media"

# Every report stops the process; leaks are looked for after each input.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:symbolize=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# One target's run; its exit status goes to logs/<target>.status.
run_target() {
  local target="$1"
  local corpus="$build/corpus/$target" artifacts="$build/artifacts/$target" log="$build/logs/$target.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  local inputs=("$corpus" "$root/tests/fuzz/regressions/$target")
  local max_len=4096 timeout="${CORVANE_FUZZ_TIMEOUT:-20}" rss_limit=2048
  if [ "$target" = "fuzz_media" ] || [ "$target" = "fuzz_transcode" ]; then
    inputs+=("$build/fuzz-seeds/media")
    max_len=65536
    timeout="${CORVANE_FUZZ_TIMEOUT:-60}"
    rss_limit=4096
  fi
  if [ "$target" = "fuzz_pipeline" ]; then
    echo "fuzz: $target for ${seconds}s (avoiding: ${CORVANE_FUZZ_PIPELINE_AVOID:-nothing})"
  else
    echo "fuzz: $target for ${seconds}s"
  fi
  local status=0
  "$build/bin/$target" "${inputs[@]}" -max_total_time="$seconds" -timeout="$timeout" \
    -rss_limit_mb="$rss_limit" -max_len="$max_len" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" >"$log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$target.status"
}

running=0
for target in $targets; do
  rm -f "$build/logs/$target.status"
  if [ "$running" -ge "$parallel" ]; then wait -n || true; running=$((running - 1)); fi
  run_target "$target" &
  running=$((running + 1))
done
wait

failed=()
summary=()
for target in $targets; do
  log="$build/logs/$target.log"
  artifacts="$build/artifacts/$target"
  status=$(cat "$build/logs/$target.status" 2>/dev/null || echo "?")
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  units=$(find "$build/corpus/$target" -type f | wc -l)
  summary+=("$target: ${executions:-?} executions, corpus $units inputs, exit $status")
  if [ "$status" != 0 ]; then
    failed+=("$target")
    echo "fuzz: $target FAILED (exit $status); log $log, input in $artifacts/"
    grep -E "ERROR|SUMMARY|fuzz:|runtime error|Test unit written" "$log" | head -n 20 || true
  fi
done

printf 'fuzz: %s\n' "${summary[@]}"
if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzz: faults found by: ${failed[*]}"
  exit 1
fi
