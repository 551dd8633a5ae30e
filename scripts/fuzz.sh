#!/usr/bin/env bash
# Builds the fuzz targets and runs them side by side, each for a bounded
# time:
#   scripts/fuzz.sh [SECONDS per target, default 60] [target ...]
# Targets: each editing program (FORMOUT, ...), the same with _faults (one
# call of the run fails), PFPCHECK, entry, list (default: all, as the build
# lists them in build/fuzz/fuzz_targets.txt). FUZZ_JOBS (default 1) runs
# that many processes of each target at once.
# Each target starts from its seeds in fuzz/corpus (a _faults target from
# its tool's) and keeps what it finds in build/fuzz/corpus/<target>, so a
# later run goes on from there. A crash or broken promise leaves its input
# in build/fuzz/artifacts and fails the script; turn it into a fixture of
# the normal suite.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
jobs=${FUZZ_JOBS:-1}
# No stack of each allocation: it costs a third of a run, and a finding is
# replayed with the whole story by the corpus test under the asan preset.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=0}

scripts/setup.sh clang libclang-rt-dev
cmake --workflow --preset fuzz-build
[ ${#targets[@]} -gt 0 ] || mapfile -t targets <build/fuzz/fuzz_targets.txt

mkdir -p build/fuzz/artifacts
pids=()
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  for job in $(seq 1 "$jobs"); do
    build/fuzz/bin/fuzz_"$target" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
      -artifact_prefix=build/fuzz/artifacts/"$target"- "$corpus" fuzz/corpus/"${target%_faults}" \
      >build/fuzz/"$target.$job.log" 2>&1 &
    pids+=("$!:$target:$job")
  done
done
echo "== ${#pids[@]} fuzz processes for ${seconds}s each, side by side"

failed=0
printf '%-16s %14s %10s\n' target executions "per second"
for entry in "${pids[@]}"; do
  IFS=: read -r pid target job <<<"$entry"
  log=build/fuzz/$target.$job.log
  if wait "$pid"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    printf '%-16s %14s %10s\n' "$target.$job" "$runs" "$(( runs / seconds ))"
  else
    failed=1
    echo "fuzz_$target FAILED; see $log and build/fuzz/artifacts"
    grep -E 'BROKEN PROMISE|ERROR: |SUMMARY' "$log" | head -5 || true
  fi
done
exit $failed
