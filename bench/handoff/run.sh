#!/usr/bin/env bash
# Generation of a 10,000-message handoff with redaction against without (CPU
# time, best of 5, target at most 1.05x), and redaction's false positives on
# ordinary text: the sample session logs and the service's own sources.
# Usage: bench/handoff/run.sh [build-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-build}"
bench="$build/bench/handoff/redaction_bench"
[ -x "$bench" ] || { echo "run.sh: build $bench first" >&2; exit 1; }
corpus="$build/bench/compression/corpus.txt"
[ -f "$corpus" ] || node "$root/bench/compression/make_corpus.mjs" "$corpus" 8
folders=("$root/base" "$root/compression" "$root/src" "$root/docs" "$root/dashboard/src")
[ -d "$root/../shared/samples" ] && folders+=("$root/../shared/samples")
out="$("$bench" "$corpus" "$build/bench/handoff/scratch" 5 "${folders[@]}" 2>"$build/bench/handoff/redactions.txt")"
read -r _ with_wall without_wall with_cpu without_cpu < <(echo "$out" | grep '^redaction ')
read -r _ bytes redactions < <(echo "$out" | grep '^ordinary ')
awk -v ww="$with_wall" -v ow="$without_wall" -v wc="$with_cpu" -v oc="$without_cpu" 'BEGIN {
  printf "generate handoff with redaction / without: %.3fx wall (%.1f vs %.1f ms), %.3fx CPU (%.1f vs %.1f ms) (target 1.05x)\n",
    ww / ow, ww, ow, wc / oc, wc, oc }'
awk -v b="$bytes" -v r="$redactions" 'BEGIN {
  printf "redaction false positives on ordinary text: %d in %.2f MB = %.2f per MB\n", r, b / 1e6, r / (b / 1e6) }'
echo "(each redaction with its surroundings: $build/bench/handoff/redactions.txt)"
