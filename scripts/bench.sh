#!/usr/bin/env bash
# `make bench`: runs every benchmark (core library, import, HTTP, the store
# at 1x and 10x data, search on a million messages, the mixed load) and prints
# one table of ratios against each one's peer. Each runner's own report is
# kept in <build>/bench-logs/<name>.log. Fails when a runner fails or a
# figure is missing; a missed target is shown in the table, not a failure
# (the figures depend on the machine). Usage: scripts/bench.sh [build dir]
# BENCH_TABLE_ONLY=1 prints the table again from the last run's reports.
set -uo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
logs="$build/bench-logs"
mkdir -p "$logs"

failed=()
run() {
  local name=$1
  shift
  echo "== $name"
  if ! "$@" 2>&1 | tee "$logs/$name.log"; then failed+=("$name"); fi
  echo
}
if [ -z "${BENCH_TABLE_ONLY:-}" ]; then
  cmake --build "$build" --target tessera compression_bench import_bench_gen import_bench_floor \
    import_bench_tessera import_bench_zst store_bench search_bench watch_bench robustness_test redaction_bench || exit 1
  run compression bench/compression/run.sh "$build"
  run handoff bench/handoff/run.sh "$build"
  run import bench/import/run.sh "$build"
  run http bench/http/run.sh "$build"
  run store bench/store/run.sh "$build"
  run search bench/search/run.sh "$build"
  run watch bench/watch/run.sh "$build"
  run load bench/load/run.sh "$build"
fi

# The figures, read from the runners' reports.
figure() { sed -n "$2" "$logs/$1.log" | head -n 1; }
gpt_wall=$(figure compression 's/.*vs gpt-tokenizer: *\([0-9.]*\)x wall.*/\1/p')
gpt_cpu=$(figure compression 's/.*vs gpt-tokenizer:.* \([0-9.]*\)x CPU.*/\1/p')
tik_wall=$(figure compression 's/.*vs tiktoken: *\([0-9.]*\)x wall.*/\1/p')
tik_cpu=$(figure compression 's/.*vs tiktoken:.* \([0-9.]*\)x CPU.*/\1/p')
# One line per corpus: "<corpus>: wall A ms vs B ms: Rx; CPU C ms vs D ms: Sx ..."
handoff_lines=$(sed -n 's/^ *\([^:]*\): wall .* ms: \([0-9.]*\)x; CPU .* ms: \([0-9.]*\)x.*/\1|\2|\3/p' \
  "$logs/compression.log")
import_wall=$(figure import 's/^first import \/ floor = \([0-9.]*\).*/\1/p')
import_cpu=$(figure import 's/^first import \/ floor = .*, \([0-9.]*\) CPU.*/\1/p')
resync_ratio=$(figure import 's/^unchanged sync \/ one read of the files = \([0-9.]*\).*/\1/p')
# "<name>: 1x A ms, 10x B ms, ratio R"
scale() { figure store "s/^$1: 1x .* ms, 10x .* ms, ratio \([0-9.]*\).*/\1/p"; }
open_ratio=$(scale "open typical conversation")
handoff_ratio=$(scale "generate handoff")
redact_cpu=$(figure handoff 's/^generate handoff with redaction \/ without: .*, \([0-9.]*\)x CPU.*/\1/p')
redact_wall=$(figure handoff 's/^generate handoff with redaction \/ without: \([0-9.]*\)x wall.*/\1/p')
redact_fp=$(figure handoff 's/^redaction false positives on ordinary text: .* = \([0-9.]*\) per MB.*/\1/p')
small_open=$(figure store 's/^open 6-message conversation: 1x .* ms, 10x \([0-9.]*\) ms.*/\1/p')
rollback_import=$(figure store 's/^journal rollback: import \([0-9.]*\) s.*/\1/p')
wal_import=$(figure store 's/^journal wal: import \([0-9.]*\) s.*/\1/p')
# "search query <kind>: p50 A ms, p95 B ms, CPU C ms, total ...; rg -c D ms, Rx at p95 (Codex
# rollouts); message-only text rg -c D2 ms, R2x; load L"
search_p95() { figure search "s/^search query $1[ (apart)]*: .* p95 \([0-9.]*\) ms.*/\1/p"; }
search_vs_rg() { figure search "s/^search query $1[ (apart)]*: .* rg -c .* ms, \([0-9.]*\)x at p95.*/\1/p"; }
search_vs_text() {
  figure search "s/^search query $1[ (apart)]*: .*; message-only text rg -c [0-9.]* ms, \([0-9.]*\)x.*/\1/p"
}
search_bytes=$(figure search 's/^search reference files: .* GB, \([0-9.]*\)x the bytes .*/\1/p')
search_share=$(figure search 's/^search index share: \([0-9.]*\)%.*/\1/p')
search_busy=$(figure search 's/^search while importing .* p95 \([0-9.]*\) ms.*/\1/p')
watch_p50=$(figure watch 's/^watch append to API: p50 \([0-9.]*\) ms.*/\1/p')
watch_p95=$(figure watch 's/^watch append to API: .* p95 \([0-9.]*\) ms.*/\1/p')
page_p50=$(figure watch 's/^watch append to page: p50 \([0-9.]*\) ms.*/\1/p')
page_p95=$(figure watch 's/^watch append to page: .* p95 \([0-9.]*\) ms.*/\1/p')
watch_idle=$(figure watch 's/^watch idle: \([0-9.]*\) s CPU.*/\1/p')
watch_idle_span=$(figure watch 's/^watch idle: .* over \([0-9]*\) s.*/\1/p')
watch_streams=$(figure watch 's/^watch streams: .* add \([0-9.]*\) MiB.*/\1/p')
server_errors=$(figure load 's/^load: .* \([0-9]*\) answered 5xx.*/\1/p')
zst_wall=$(figure import 's/^codex import .jsonl.zst \/ plain = \([0-9.]*\).*/\1/p')
zst_cpu=$(figure import 's/^codex import .jsonl.zst \/ plain = .*, \([0-9.]*\) CPU.*/\1/p')
read -r _ index_ours index_nginx < <(grep '^http_index ' "$logs/http.log" || true)
read -r _ status_ours status_nginx < <(grep '^http_status ' "$logs/http.log" || true)

missing=0
# row <benchmark> <measure> <ratio> <judged ratio> <comparison: ge|le|-> <target>
row() {
  local met="-"
  if [ -z "$4" ]; then
    met="missing"
    missing=1
  elif [ "$5" != "-" ]; then
    met=$(awk -v r="$4" -v t="$6" -v c="$5" 'BEGIN { ok = (c == "ge") ? r >= t : r <= t; print ok ? "yes" : "NO" }')
  fi
  local target="-"
  [ "$5" = ge ] && target=">= $6"
  [ "$5" = le ] && target="<= $6"
  printf '%-34s %-48s %-13s %-8s %s\n' "$1" "$2" "${3:-?}" "$target" "$met"
}
ratio() { [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
index_ratio=$(ratio "$index_ours" "$index_nginx")
status_ratio=$(ratio "$status_ours" "$status_nginx")

echo "== Ratios against peers (this machine, $(nproc) cores)"
printf '%-34s %-48s %-13s %-8s %s\n' "Benchmark" "Ratio of" "Ratio" "Target" "Met"
row "CountTokens vs gpt-tokenizer" "throughput, wall / CPU" "$gpt_wall / $gpt_cpu" "$gpt_cpu" ge 5
row "CountTokens vs tiktoken" "throughput, wall / CPU" "$tik_wall / $tik_cpu" "$tik_cpu" ge 10
if [ -z "$handoff_lines" ]; then
  row "BuildHandoffDocument vs one count" "time, wall / CPU" "" "" le 2
fi
while IFS='|' read -r corpus wall cpu; do
  [ -n "$corpus" ] || continue
  row "BuildHandoffDocument vs one count" "time ($corpus), wall / CPU" "$wall / $cpu" "$cpu" le 2
done <<<"$handoff_lines"
row "First import vs SQLite floor" "time, wall / CPU" "$import_wall / ${import_cpu:-?}" "$import_wall" le 1.5
row "Unchanged sync vs one file read" "time" "$resync_ratio" "$resync_ratio" - -
row "Codex import .jsonl.zst vs plain" "time, wall / CPU" "$zst_wall / ${zst_cpu:-?}" "$zst_wall" le 1.2
row "GET / vs nginx" "requests/s" "$index_ratio" "$index_ratio" ge 0.8
row "GET /api/status vs nginx" "requests/s" "$status_ratio" "$status_ratio" ge 0.3
row "Open conversation, 10x vs 1x data" "time" "$open_ratio" "$open_ratio" le 1.2
row "Generate handoff, 10x vs 1x data" "time" "$handoff_ratio" "$handoff_ratio" le 1.2
row "Generate handoff, redaction on/off" "time, wall / CPU" "$redact_wall / $redact_cpu" "$redact_cpu" le 1.05
row "Redaction on ordinary text" "false positives per MB" "$redact_fp" "$redact_fp" - -
row "Open 6-message conversation at 10x" "milliseconds (not a ratio)" "$small_open" "$small_open" le 2
row "Import, write-ahead log vs rollback" "time" "$(ratio "$wal_import" "$rollback_import")" \
  "$(ratio "$wal_import" "$rollback_import")" - -
for kind in word-5% rare-word phrase prefix filtered no-hits grouped-5%; do
  row "Search p95, $kind" "milliseconds (not a ratio)" "$(search_p95 "$kind")" "$(search_p95 "$kind")" le 20
  row "Search $kind vs rg -c" "time at p95, rg over Codex rollouts" "$(search_vs_rg "$kind")" \
    "$(search_vs_rg "$kind")" ge 100
  row "Search $kind vs rg, text only" "time at p95, rg over message text" "$(search_vs_text "$kind")" \
    "$(search_vs_text "$kind")" - -
done
row "Search reference rollouts" "bytes per byte of message text" "$search_bytes" "$search_bytes" - -
row "Search p95, word in 25% (apart)" "milliseconds (not a ratio)" "$(search_p95 word-25%)" \
  "$(search_p95 word-25%)" le 100
row "Search p95 while importing" "milliseconds (not a ratio)" "$search_busy" "$search_busy" - -
row "Search index share" "percent of the database" "$search_share" "$search_share" - -
row "Watch: append to API, p50" "milliseconds (not a ratio)" "$watch_p50" "$watch_p50" le 300
row "Watch: append to API, p95" "milliseconds (not a ratio)" "$watch_p95" "$watch_p95" le 1000
row "Watch: append to open page, p50" "milliseconds (not a ratio)" "$page_p50" "$page_p50" le 300
row "Watch: append to open page, p95" "milliseconds (not a ratio)" "$page_p95" "$page_p95" le 1000
row "Watch: idle CPU over ${watch_idle_span:-?} s" "CPU seconds (not a ratio)" "$watch_idle" "$watch_idle" le 0.1
row "Watch: 1,000 open event streams" "MiB resident (not a ratio)" "$watch_streams" "$watch_streams" - -
row "Mixed load 60 s, 16 clients" "5xx answers (a count)" "$server_errors" "$server_errors" le 0
echo "(token counting and handoff targets are judged on CPU time, steadier on a shared machine;"
echo " the import on wall time, as its target is written)"

if [ ${#failed[@]} -gt 0 ]; then
  echo "bench: failed: ${failed[*]}" >&2
  exit 1
fi
exit $missing
