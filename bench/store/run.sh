#!/usr/bin/env bash
# The store benchmark in a scratch folder (about 10 x 50 MB of generated
# logs). Usage: bench/store/run.sh [build dir] [sessions per format]
set -euo pipefail
BUILD_DIR=${1:-build}
PER_FORMAT=${2:-60}
cmake --build "$BUILD_DIR" --target store_bench >/dev/null
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tessera-store-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
# The figures go to standard error beside the importers' own progress and
# log lines, which are dropped here.
"$BUILD_DIR/bench/store/store_bench" "$WORK" "$PER_FORMAT" 2>&1 >/dev/null |
  grep -E '^(journal |10x library|open |generate |store bench)'

