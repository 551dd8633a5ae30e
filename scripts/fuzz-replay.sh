#!/usr/bin/env bash
# Replays every committed fuzz input once through each fuzz target, under
# the sanitizers of the fuzz build: the seeds (fuzz/corpus) and the inputs
# that once broke a promise (fuzz/regressions). The same inputs make the
# same runs, so the verdict is the same every time; exploring for new
# inputs is scripts/fuzz.sh's, run before each stop.
#   scripts/fuzz-replay.sh [target ...]
# Writes each target's count of inputs run to build/fuzz/replay.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=("$@")

scripts/setup.sh clang libclang-rt-dev
cmake --workflow --preset fuzz-build
[ ${#targets[@]} -gt 0 ] || mapfile -t targets <build/fuzz/fuzz_targets.txt

failed=0
: >build/fuzz/replay.txt
printf '%-16s %8s\n' target inputs
for target in "${targets[@]}"; do
  # A _faults target replays its tool's inputs as well as its own.
  folders=()
  for folder in fuzz/corpus/"$target" fuzz/corpus/"${target%_faults}" \
                fuzz/regressions/"$target" fuzz/regressions/"${target%_faults}"; do
    [ -d "$folder" ] && [[ " ${folders[*]-} " != *" $folder "* ]] && folders+=("$folder")
  done
  inputs=()
  if [ ${#folders[@]} -gt 0 ]; then
    mapfile -d '' -t inputs < <(find "${folders[@]}" -type f ! -name '.*' ! -name '*.md' -print0 | sort -z)
  fi
  if [ ${#inputs[@]} -eq 0 ]; then
    echo "fuzz_$target has no committed inputs: add its seeds to fuzz/corpus/$target"
    failed=1
    continue
  fi
  log=build/fuzz/replay-$target.log
  # Files given by name are run once each; nothing is explored.
  if build/fuzz/bin/fuzz_"$target" "${inputs[@]}" >"$log" 2>&1; then
    runs=$(grep -c '^Executed ' "$log" || true)
    printf '%-16s %8s\n' "$target" "$runs"
    echo "$target $runs" >>build/fuzz/replay.txt
    if [ "$runs" -ne ${#inputs[@]} ]; then
      echo "fuzz_$target ran $runs of ${#inputs[@]} inputs; see $log"
      failed=1
    fi
  else
    failed=1
    echo "fuzz_$target FAILED on a committed input; see $log"
    grep -E 'BROKEN PROMISE|ERROR: |SUMMARY|^Running: ' "$log" | tail -5 || true
  fi
done
exit $failed
