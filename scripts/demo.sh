#!/usr/bin/env bash
# Builds the tools and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --workflow --preset demo
