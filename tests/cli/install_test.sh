#!/usr/bin/env bash
# `make install` into a temporary prefix: the executable and the user unit
# land there, the unit passes systemd-analyze verify (where it exists) and
# starts the service in its data folder, created on start; DESTDIR stages the
# same files elsewhere; `make uninstall` removes both and leaves the data.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
tmp=$(mktemp -d)
service_pid=
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$tmp/home/.local
make -s -C "$source_dir" install SKIP_BUILD=1 BUILD_DIR="$build_dir" PREFIX="$prefix"
unit=$prefix/share/systemd/user/tessera.service
[ -x "$prefix/bin/tessera" ] || fail "no executable in $prefix/bin"
[ -f "$unit" ] || fail "no unit at $unit"
[ "$(stat -c %a "$unit")" = 644 ] || fail "unit mode $(stat -c %a "$unit")"
"$prefix/bin/tessera" --version | grep -q '^tessera ' || fail "the installed executable does not run"
grep -qF "exec \"$prefix/bin/tessera\" serve" "$unit" || fail "the unit does not start $prefix/bin/tessera"
grep -q '@BINDIR@' "$unit" && fail "the unit still holds @BINDIR@"

if command -v systemd-analyze >/dev/null 2>&1; then
  mkdir -m 700 "$tmp/runtime"
  # The user manager's checks, without a running user manager.
  report=$(HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/runtime systemd-analyze --user verify "$unit" 2>&1) ||
    fail "systemd-analyze verify: $report"
  [ -z "$report" ] || fail "systemd-analyze verify warns: $report"
else
  echo "systemd-analyze is not installed: the unit's verification is skipped"
fi

# The unit's command, as systemd runs it ($$ is its escaped $): the data
# folder under XDG_DATA_HOME is created and holds the store.
command=$(sed -n 's/^ExecStart=//p' "$unit" | sed 's/\$\$/$/g')
(cd / && HOME=$tmp/home XDG_DATA_HOME=$tmp/data eval "exec $command" 2>"$tmp/service.log") &
service_pid=$!
for _ in $(seq 200); do
  [ -f "$tmp/data/tessera/tessera.db" ] && break
  sleep 0.05
done
[ -f "$tmp/data/tessera/tessera.db" ] || fail "no store in the data folder: $(cat "$tmp/service.log")"
kill "$service_pid"; wait "$service_pid" 2>/dev/null || true; service_pid=
# Without XDG_DATA_HOME the folder is ~/.local/share/tessera, inside the prefix here.
(cd / && HOME=$tmp/home eval "exec $command" 2>"$tmp/service.log") &
service_pid=$!
for _ in $(seq 200); do
  [ -f "$prefix/share/tessera/tessera.db" ] && break
  sleep 0.05
done
[ -f "$prefix/share/tessera/tessera.db" ] || fail "no store in ~/.local/share/tessera: $(cat "$tmp/service.log")"
kill "$service_pid"; wait "$service_pid" 2>/dev/null || true; service_pid=
# The commands find the installed service's store.
HOME=$tmp/home "$prefix/bin/tessera" providers || fail "the installed store is not found"

# DESTDIR: the files are staged, the unit names the final place.
make -s -C "$source_dir" install SKIP_BUILD=1 BUILD_DIR="$build_dir" PREFIX=/opt/tessera DESTDIR="$tmp/stage"
[ -x "$tmp/stage/opt/tessera/bin/tessera" ] || fail "DESTDIR: no executable"
grep -qF 'exec "/opt/tessera/bin/tessera" serve' "$tmp/stage/opt/tessera/share/systemd/user/tessera.service" ||
  fail "DESTDIR: the unit names the staging folder"

make -s -C "$source_dir" uninstall PREFIX="$prefix"
[ ! -e "$prefix/bin/tessera" ] || fail "uninstall left the executable"
[ ! -e "$unit" ] || fail "uninstall left the unit"
[ -f "$prefix/share/tessera/tessera.db" ] || fail "uninstall removed the data"
echo "install: ok"
