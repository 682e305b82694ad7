#!/usr/bin/env bash
# Builds the fuzz targets with clang (address and undefined-behaviour
# sanitizers, build-fuzz/) and runs them.
#
# usage: scripts/fuzz.sh            the gate (the last stage of
#                                   scripts/test.sh): decides the same way
#                                   on every run
#        scripts/fuzz.sh --explore  open-ended libFuzzer runs, outside the
#                                   gate, to look for new faults
#
# The gate runs each target's <target>_gate program: it replays the
# target's regression inputs (tests/fuzz/regressions/<target>/) and seeds,
# then a fixed number of mutants of them drawn from a fixed seed. Which
# inputs run depends on nothing but those files and the seed: libFuzzer's
# own -seed/-runs does not give that here, since what it keeps and mutates
# follows the coverage the library's threads happen to reach (two runs from
# one seed kept 93 and 101 inputs). There is no per-input time limit, so a
# slow machine cannot turn a slow input into a failure; only a target that
# runs past CORVANE_FUZZ_GATE_LIMIT seconds in all (a hang, not slowness)
# fails on time. A fault leaves its input in
# build-fuzz/artifacts/<target>/gate-input.
#
# --explore runs libFuzzer on each target for CORVANE_FUZZ_SECONDS,
# keeping what it learns in build-fuzz/corpus/<target>/. A crash, a hang (an
# input running longer than the per-input limit), a leak, running out of
# memory or a sanitizer report stops it; the input that did it is left in
# build-fuzz/artifacts/<target>/. Once the fault is mended, copy the input
# into tests/fuzz/regressions/<target>/: ctest's replay programs and the
# gate replay it from then on.
#
# Environment:
#   CORVANE_FUZZ_SEED        the gate's mutation seed (default 1)
#   CORVANE_FUZZ_MUTANTS     the gate's mutants per target (default: a
#                            count per target, about a minute each on a
#                            busy core)
#   CORVANE_FUZZ_GATE_LIMIT  the gate's limit per target in seconds
#                            (default 1800)
#   CORVANE_FUZZ_SECONDS     --explore: run time per target (default 60)
#   CORVANE_FUZZ_TIMEOUT     --explore: per-input limit in seconds
#                            (default 20; 60 for fuzz_media and
#                            fuzz_transcode, whose mutated headers may
#                            declare pictures of up to 16383 x 16383 that
#                            are decoded and scaled whole, as a real file
#                            of that size is)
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
#   CORVANE_FUZZ_PARALLEL  targets run at the same time (default 1)
# Each target runs as one process (no -jobs/-workers), so a run takes one
# core besides the library's own threads; with CORVANE_FUZZ_PARALLEL=N the
# targets run N at a time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
mode=gate
if [ "${1:-}" = "--explore" ]; then mode=explore; shift; fi
if [ "$#" -ne 0 ]; then echo "usage: scripts/fuzz.sh [--explore]" >&2; exit 2; fi
seconds="${CORVANE_FUZZ_SECONDS:-60}"
seed="${CORVANE_FUZZ_SEED:-1}"
gate_limit="${CORVANE_FUZZ_GATE_LIMIT:-1800}"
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
if [ "$mode" = gate ]; then
  cmake --build "$build" -j"$jobs" --target $(printf '%s_gate ' $targets)
else
  cmake --build "$build" -j"$jobs" --target $targets
fi

bash "$root/tests/fuzz/make_media_seeds.sh" "$build/fuzz-seeds/media"

# Every report stops the process; leaks are looked for after each input.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:symbolize=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# Mutants per target in the gate: about a minute each on one busy core
# (2 cores, two targets at a time).
default_mutants() {
  case "$1" in
    fuzz_media) echo 5000 ;;
    fuzz_transcode) echo 150 ;;
    fuzz_vpp) echo 40000 ;;
    fuzz_pipeline) echo 2500 ;;
    *) echo 1000 ;;
  esac
}

# The target's inputs and limits: media inputs are whole files.
max_len_of() {
  case "$1" in fuzz_media|fuzz_transcode) echo 65536 ;; *) echo 4096 ;; esac
}
seed_dirs_of() {
  case "$1" in fuzz_media|fuzz_transcode) echo "$build/fuzz-seeds/media" ;; esac
}

# One target's run; its exit status goes to logs/<target>.status.
gate_target() {
  local target="$1"
  local artifacts="$build/artifacts/$target" log="$build/logs/$target.log"
  mkdir -p "$artifacts" "$(dirname "$log")"
  local mutants="${CORVANE_FUZZ_MUTANTS:-$(default_mutants "$target")}"
  echo "fuzz: $target: regressions, seeds and $mutants mutants from seed $seed"
  local status=0
  # shellcheck disable=SC2046
  timeout --kill-after=30 "$gate_limit" "$build/bin/${target}_gate" \
    "$root/tests/fuzz/regressions/$target" $(seed_dirs_of "$target") \
    --mutants="$mutants" --seed="$seed" --max-len="$(max_len_of "$target")" \
    --keep="$artifacts/gate-input" >"$log" 2>&1 || status=$?
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    echo "fuzz: $target ran past ${gate_limit}s" >>"$log"
  fi
  echo "$status" >"$build/logs/$target.status"
}

explore_target() {
  local target="$1"
  local corpus="$build/corpus/$target" artifacts="$build/artifacts/$target" log="$build/logs/$target.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  # shellcheck disable=SC2207
  local inputs=("$corpus" "$root/tests/fuzz/regressions/$target" $(seed_dirs_of "$target"))
  local timeout="${CORVANE_FUZZ_TIMEOUT:-20}" rss_limit=2048
  if [ "$target" = "fuzz_media" ] || [ "$target" = "fuzz_transcode" ]; then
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
    -rss_limit_mb="$rss_limit" -max_len="$(max_len_of "$target")" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" >"$log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$target.status"
}

run_target() {
  if [ "$mode" = gate ]; then gate_target "$1"; else explore_target "$1"; fi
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
  if [ "$mode" = gate ]; then
    replayed=$(sed -n 's/^replay: \([0-9]*\) inputs, no fault$/\1/p' "$log" | tail -n 1)
    mutated=$(sed -n 's/^replay: \([0-9]*\) mutants .*/\1/p' "$log" | tail -n 1)
    summary+=("$target: ${replayed:-?} inputs replayed, ${mutated:-?} mutants clean, exit $status")
  else
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    units=$(find "$build/corpus/$target" -type f | wc -l)
    summary+=("$target: ${executions:-?} executions, corpus $units inputs, exit $status")
  fi
  if [ "$status" != 0 ]; then
    failed+=("$target")
    echo "fuzz: $target FAILED (exit $status); log $log, input in $artifacts/"
    grep -E "ERROR|SUMMARY|fuzz:|runtime error|Test unit written|replay: (unknown|cannot)" "$log" | head -n 20 || true
  fi
done

printf 'fuzz: %s\n' "${summary[@]}"
if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzz: faults found by: ${failed[*]}"
  exit 1
fi
