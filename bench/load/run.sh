#!/usr/bin/env bash
# The mixed load of the robustness suite, run longer and wider: 16 clients
# for 60 s adding and deleting providers, syncing while session files grow,
# generating and downloading handoffs, listing, opening conversations and
# loading the dashboard against the real service. Prints the count of 5xx
# answers (the target is none) from the run's own report; the run also fails
# on any other unexpected answer or a lost or doubled message.
# Runs in a private network namespace when it can, so it never meets another
# service on port 3000. Usage: bench/load/run.sh [build dir]
set -uo pipefail
BUILD_DIR=${1:-build}
cmake --build "$BUILD_DIR" --target robustness_test tessera >/dev/null || exit 1
test_binary="$BUILD_DIR/tests/robustness/robustness_test"
run=(env TESSERA_LOAD_SECONDS="${LOAD_SECONDS:-60}" TESSERA_LOAD_CLIENTS="${LOAD_CLIENTS:-16}"
  "$test_binary" --gtest_filter=LoadTest.ConcurrentClientsStoreEveryMessageExactlyOnce)
if unshare -n true 2>/dev/null; then
  out=$(unshare -n sh -c 'ip link set lo up && exec "$@"' sh "${run[@]}" 2>&1)
else
  out=$("${run[@]}" 2>&1)
fi
status=$?
grep -E '^(load:|providers added|\[  (PASSED|FAILED))' <<<"$out"
[ $status -eq 0 ] || { tail -n 40 <<<"$out" >&2; exit 1; }
