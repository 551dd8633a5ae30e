#!/usr/bin/env bash
# Builds the tools and the benchmark's floor program, then times them side
# by side with GNU tar and cat (bench/run.py): first runs and re-runs over
# earlier outputs. Options go to bench/run.py, e.g. --runs 21,
# --large-runs 7, --full-only; --help lists them. The build keeps to four
# jobs (BUILD_JOBS), for a machine that others use too.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh python3 strace tar coreutils time
cmake --preset default >/dev/null
cmake --build --preset default --parallel "${BUILD_JOBS:-4}"
exec python3 bench/run.py "$@"
