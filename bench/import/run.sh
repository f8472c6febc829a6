#!/usr/bin/env bash
# Import benchmark: generates the corpus (about 150 MB of session logs in the
# three formats), runs the floor and the service's import over it in the same
# run, then the Codex import of its rollouts compressed to .jsonl.zst against
# the same rollouts plain, and prints the ratios.
# Usage: bench/import/run.sh [build dir] [sessions per format]
set -euo pipefail
BUILD_DIR=${1:-build}
PER_FORMAT=${2:-180}
cmake --build "$BUILD_DIR" --target import_bench_gen import_bench_floor import_bench_tessera \
  import_bench_zst >/dev/null
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tessera-import-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
BIN="$BUILD_DIR/bench/import"
"$BIN/import_bench_gen" "$WORK/corpus" "$PER_FORMAT"
du -sh "$WORK/corpus" | awk '{print "corpus size: " $1}'
floor_out=$("$BIN/import_bench_floor" "$WORK/corpus" "$PER_FORMAT" "$WORK/floor.db" 2>/dev/null)
grep -v '=' <<<"$floor_out"
floor=$(sed -n 's/^floor_seconds=//p' <<<"$floor_out")
floor_cpu=$(sed -n 's/^floor_cpu_seconds=//p' <<<"$floor_out")
out=$("$BIN/import_bench_tessera" "$WORK/corpus" "$PER_FORMAT" "$WORK/tessera.db" 2>/dev/null)
grep -v '=' <<<"$out"
first=$(sed -n 's/^tessera_seconds=//p' <<<"$out")
first_cpu=$(sed -n 's/^tessera_cpu_seconds=//p' <<<"$out")
read=$(sed -n 's/^read_seconds=//p' <<<"$out")
resync=$(sed -n 's/^resync_seconds=//p' <<<"$out")
awk -v f="$floor" -v t="$first" -v fc="$floor_cpu" -v tc="$first_cpu" -v r="$read" -v s="$resync" 'BEGIN {
  printf "first import / floor = %.2f wall time (target <= 1.5), %.2f CPU time\n", t / f, tc / fc
  printf "unchanged sync / one read of the files = %.2f\n", s / r
}'
zst_out=$("$BIN/import_bench_zst" "$WORK/corpus" "$PER_FORMAT" "$WORK" 2>/dev/null)
grep -v '=' <<<"$zst_out"
zst=$(sed -n 's/^zst_seconds=//p' <<<"$zst_out")
zst_cpu=$(sed -n 's/^zst_cpu_seconds=//p' <<<"$zst_out")
plain=$(sed -n 's/^plain_seconds=//p' <<<"$zst_out")
plain_cpu=$(sed -n 's/^plain_cpu_seconds=//p' <<<"$zst_out")
awk -v z="$zst" -v p="$plain" -v zc="$zst_cpu" -v pc="$plain_cpu" 'BEGIN {
  printf "codex import .jsonl.zst / plain = %.2f wall time (target <= 1.2), %.2f CPU time\n", z / p, zc / pc
}'
