#!/usr/bin/env bash
# Builds the tools and the benchmark's floor program, then times them side
# by side with GNU tar and cat (bench/run.py): first runs and re-runs over
# earlier outputs. Options go to bench/run.py, e.g. --runs 21,
# --large-runs 7, --full-only; --help lists them. --before-ref REF also
# builds the tools of the git commit REF (say main) in build/bench-before
# and times them side by side with these. The builds keep to four jobs
# (BUILD_JOBS), for a machine that others use too.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh python3 strace tar coreutils time
args=()
ref=
while [ $# -gt 0 ]; do
  if [ "$1" = --before-ref ] && [ $# -ge 2 ]; then
    ref=$2
    shift 2
    continue
  fi
  args+=("$1")
  shift
done
cmake --preset default >/dev/null
cmake --build --preset default --parallel "${BUILD_JOBS:-4}"
if [ -n "$ref" ]; then
  rm -rf build/bench-before
  mkdir -p build/bench-before/src
  git archive "$ref" | tar -x -C build/bench-before/src
  cmake -S build/bench-before/src -B build/bench-before/build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF >/dev/null
  cmake --build build/bench-before/build --parallel "${BUILD_JOBS:-4}"
  args+=(--before build/bench-before/build/bin)
fi
exec python3 bench/run.py "${args[@]}"
