#!/usr/bin/env bash
# Benchmarks the core library against its npm peers on the same ~8 MB mixed
# corpus. Usage: bench/compression/run.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
bench="$build/bench/compression/compression_bench"
[ -x "$bench" ] || { echo "run.sh: build $bench first" >&2; exit 1; }
corpus="$build/bench/compression/corpus.txt"
node "$here/make_corpus.mjs" "$corpus" 8

ours="$("$bench" "$corpus" 5)"
read -r _ ours_total ours_first ours_best < <(echo "$ours" | grep '^count')
read -r _ messages build_ms count_ms < <(echo "$ours" | grep '^handoff')
peers="$(node "$here/peers.mjs" "$corpus" 3)"
read -r _ gpt_total gpt_rate < <(echo "$peers" | grep '^gpt-tokenizer')
read -r _ tik_total tik_rate < <(echo "$peers" | grep '^tiktoken')

echo "CountTokens (one thread, $corpus)"
printf '  %-14s %10s tokens  %8s MB/s (first pass %s MB/s)\n' compression "$ours_total" "$ours_best" "$ours_first"
printf '  %-14s %10s tokens  %8s MB/s\n' gpt-tokenizer "$gpt_total" "$gpt_rate"
printf '  %-14s %10s tokens  %8s MB/s\n' tiktoken "$tik_total" "$tik_rate"
awk -v o="$ours_best" -v g="$gpt_rate" -v t="$tik_rate" \
  'BEGIN { printf "  ratio: %.1fx gpt-tokenizer (target 5x), %.1fx tiktoken (target 10x)\n", o / g, o / t }'
if [ "$ours_total" != "$gpt_total" ] || [ "$ours_total" != "$tik_total" ]; then
  echo "  totals differ" >&2
  exit 1
fi
echo "BuildHandoffDocument on $messages messages"
awk -v b="$build_ms" -v c="$count_ms" \
  'BEGIN { printf "  %.1f ms, one count pass %.1f ms: %.2fx (target at most 2x)\n", b, c, b / c }'
