#!/usr/bin/env bash
# The search benchmark in a scratch folder: a generated history of
# 1,000,000 messages (about 10 GB of database, Codex rollouts and text files
# while it runs).
# Usage: bench/search/run.sh [build dir] [messages]
set -euo pipefail
BUILD_DIR=${1:-build}
MESSAGES=${2:-1000000}
command -v rg >/dev/null || { echo "search bench: rg is missing (scripts/bootstrap.sh installs ripgrep)" >&2; exit 1; }
cmake --build "$BUILD_DIR" --target search_bench >/dev/null
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tessera-search-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
"$BUILD_DIR/bench/search/search_bench" "$WORK" "$MESSAGES" 2>&1 | grep -v 'Database connection established'
