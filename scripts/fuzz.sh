#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time:
#   scripts/fuzz.sh [SECONDS per target, default 60] [target ...]
# Targets: FORMOUT FORMSIN WORDOUT WORDSIN PFPCHECK entry list (default: all).
# Each target starts from its seeds in fuzz/corpus and keeps what it finds
# in build/fuzz/corpus/<target>, so a later run goes on from there. A crash
# or broken promise leaves its input in build/fuzz/artifacts and fails the
# script; turn it into a fixture of the normal suite.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(FORMOUT FORMSIN WORDOUT WORDSIN PFPCHECK entry list)

scripts/setup.sh clang libclang-rt-dev
cmake --workflow --preset fuzz-build

mkdir -p build/fuzz/artifacts
failed=0
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  log=build/fuzz/$target.log
  mkdir -p "$corpus"
  echo "== fuzz_$target for ${seconds}s"
  if build/fuzz/bin/fuzz_"$target" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
      -artifact_prefix=build/fuzz/artifacts/"$target"- "$corpus" fuzz/corpus/"$target" >"$log" 2>&1; then
    grep -E '^Done|stat::number_of_executed_units|cov:' "$log" | tail -3
  else
    failed=1
    echo "fuzz_$target FAILED; see $log and build/fuzz/artifacts"
    grep -E 'BROKEN PROMISE|ERROR: |SUMMARY' "$log" | head -5 || true
  fi
done
exit $failed
