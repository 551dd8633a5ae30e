#!/usr/bin/env bash
# Builds everything and runs all tests; ends with the figures of the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
status=0
cmake --workflow --preset test || status=$?
if [ -f build/default/test-results.xml ]; then
  echo "== Figures"
  scripts/test-summary.py linux=build/default/test-results.xml || true
fi
exit $status
