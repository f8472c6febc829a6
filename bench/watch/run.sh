#!/usr/bin/env bash
# The watcher benchmark in a scratch folder. Usage:
#   bench/watch/run.sh [build dir] [appends] [idle seconds] [folders] [files] [streams]
set -euo pipefail
BUILD_DIR=${1:-build}
shift || true
cmake --build "$BUILD_DIR" --target watch_bench >/dev/null
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tessera-watch-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
# The figures go to standard output; the service's log lines are dropped.
"$BUILD_DIR/bench/watch/watch_bench" "$WORK" "$@" 2>/dev/null
