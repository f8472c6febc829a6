#!/usr/bin/env bash
# The watcher benchmark in a scratch folder, then the same appends timed up
# to the open dashboard page in a browser. Usage:
#   bench/watch/run.sh [build dir] [appends] [idle seconds] [folders] [files] [streams]
# PAGE_APPENDS sets how many lines the page is timed on (200).
set -euo pipefail
BUILD_DIR=${1:-build}
shift || true
cmake --build "$BUILD_DIR" --target watch_bench tessera >/dev/null
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tessera-watch-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
# The figures go to standard output; the service's log lines are dropped.
"$BUILD_DIR/bench/watch/watch_bench" "$WORK" "$@" 2>/dev/null
# The service listens on the fixed port 3000: a private network namespace
# keeps it from meeting any other run.
TESSERA=$(realpath "$BUILD_DIR/tessera")
HERE=$(dirname "$0")
unshare -n sh -c 'ip link set lo up && exec node "$1" "$2" "$3"' sh \
  "$HERE/dashboard_latency.mjs" "$TESSERA" "${PAGE_APPENDS:-200}"
