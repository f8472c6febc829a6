#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for FUZZ_SECONDS
# seconds (default 60), starting from its seed corpus in fuzz/corpus/<name>.
# Any crash, hang, leak or sanitizer report fails the run; the input that
# caused it is kept as <build>/artifacts/<name>-crash-... to replay with
# `<build>/<name>_fuzz <file>`. What a run learns is kept in <build>/corpus,
# so later runs go on from there; the seed corpora are never written.
# Usage: fuzz/run.sh [build dir]   (FUZZ_SECONDS, FUZZ_TARGETS="a b" to choose)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
targets="${FUZZ_TARGETS:-$(ls "$here/corpus")}"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++-16}" -DCMAKE_C_COMPILER="${FUZZ_CC:-clang-16}" >/dev/null
cmake --build "$build" --target fuzz_targets

mkdir -p "$build/artifacts"
status=0
for target in $targets; do
  learned="$build/corpus/$target"
  mkdir -p "$learned"
  log="$build/$target.log"
  if "$build/${target}_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$learned" "$here/corpus/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target clean after ${runs:-?} runs in ${seconds}s"
  else
    echo "fuzz: $target FAILED (log: $log)"
    grep -v '^#' "$log" | tail -40
    status=1
  fi
done
exit $status
