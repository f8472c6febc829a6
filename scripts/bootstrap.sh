#!/usr/bin/env bash
# Installs whatever a fresh Debian 12 machine lacks to build, run and test
# Tessera. Quick when everything is already present: it only calls apt and
# npm when something is missing or a lockfile changed.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  g++ cmake ninja-build make pkg-config
  libboost-dev libsqlite3-dev libre2-dev libsimdjson-dev libutf8proc-dev
  libsodium-dev libfmt-dev libgtest-dev
  libzstd-dev  # compressed Codex rollouts (.jsonl.zst)
  unicode-data  # UnicodeData.txt: the reference of the case-mapping test
  clang-16 libclang-rt-16-dev clang-tidy-16
  chromium
  ripgrep  # the search benchmark's reference: rg -c over the same session files
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lockfile differs from the one last installed.
npm_ci_if_changed() {
  local dir=$1 stamp="$1/node_modules/.tessera-lock"
  if [ -f "$stamp" ] && cmp -s "$dir/package-lock.json" "$stamp"; then return; fi
  echo "bootstrap: npm ci in $dir"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$dir/package-lock.json" "$stamp"
}
npm_ci_if_changed .
npm_ci_if_changed dashboard
