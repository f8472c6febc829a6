#!/usr/bin/env bash
# Benchmarks the core library against its npm peers on the same ~8 MB mixed
# corpus, one thread each, best of several runs. Ratios are given for
# wall-clock time and for CPU time (steadier on a shared machine).
# Usage: bench/compression/run.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
bench="$build/bench/compression/compression_bench"
[ -x "$bench" ] || { echo "run.sh: build $bench first" >&2; exit 1; }
corpus="$build/bench/compression/corpus.txt"
node "$here/make_corpus.mjs" "$corpus" 8

ours="$("$bench" "$corpus" 5)"
read -r _ ours_total ours_first ours_wall ours_cpu < <(echo "$ours" | grep '^count')
read -r _ messages build_wall count_wall build_cpu count_cpu < <(echo "$ours" | grep '^handoff ')
read -r _ _ doc_build_wall doc_count_wall doc_build_cpu doc_count_cpu < <(echo "$ours" | grep '^handoff-documents ')
peers="$(node "$here/peers.mjs" "$corpus" 3)"
read -r _ gpt_total gpt_wall gpt_cpu < <(echo "$peers" | grep '^gpt-tokenizer')
read -r _ tik_total tik_wall tik_cpu < <(echo "$peers" | grep '^tiktoken')

echo "CountTokens, one thread, MB/s (wall-clock / CPU time)"
printf '  %-14s %10s tokens  %8s / %8s  (first pass %s)\n' compression "$ours_total" "$ours_wall" "$ours_cpu" "$ours_first"
printf '  %-14s %10s tokens  %8s / %8s\n' gpt-tokenizer "$gpt_total" "$gpt_wall" "$gpt_cpu"
printf '  %-14s %10s tokens  %8s / %8s\n' tiktoken "$tik_total" "$tik_wall" "$tik_cpu"
awk -v ow="$ours_wall" -v oc="$ours_cpu" -v gw="$gpt_wall" -v gc="$gpt_cpu" -v tw="$tik_wall" -v tc="$tik_cpu" 'BEGIN {
  printf "  vs gpt-tokenizer: %.1fx wall, %.1fx CPU (target 5x)\n", ow / gw, oc / gc
  printf "  vs tiktoken:      %.1fx wall, %.1fx CPU (target 10x)\n", ow / tw, oc / tc }'
status=0
if [ "$ours_total" != "$gpt_total" ] || [ "$ours_total" != "$tik_total" ]; then
  echo "  token totals differ" >&2
  status=1
fi
echo "BuildHandoffDocument on $messages messages vs one count pass over their contents"
handoff_line() {
  awk -v bw="$2" -v cw="$3" -v bc="$4" -v cc="$5" -v name="$1" 'BEGIN {
  printf "  %s: wall %.1f ms vs %.1f ms: %.2fx; CPU %.1f ms vs %.1f ms: %.2fx (target at most 2x)\n", name, bw, cw, bw / cw, bc, cc, bc / cc }'
}
handoff_line "agent-shaped, stored counts" "$build_wall" "$count_wall" "$build_cpu" "$count_cpu"
handoff_line "documents, no stored counts" "$doc_build_wall" "$doc_count_wall" "$doc_build_cpu" "$doc_count_cpu"
exit $status
