#!/usr/bin/env bash
# Checks the naming convention (.clang-tidy: readability-identifier-naming) on
# every C++ file of the project: the sources, tools, tests, benchmarks and
# fuzz targets. Fails on the first name that breaks it.
# Usage: scripts/check-naming.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
work="$build/naming"
mkdir -p "$work"

# clang 16 knows C++23 as c++2b, and libstdc++ 12 offers <expected> only when
# __cpp_concepts announces C++20 concepts, which clang 16 does not yet do.
cmake -S fuzz -B "$work/fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16 \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
node - "$build/compile_commands.json" "$work/fuzz/compile_commands.json" \
  "$work/compile_commands.json" "$PWD" <<'JS'
const fs = require('node:fs');
const [main, fuzz, out, root] = process.argv.slice(2);
const ours = (entry) => entry.file.startsWith(root + '/') && !entry.file.includes('/build');
const fuzzTargets = JSON.parse(fs.readFileSync(fuzz, 'utf8'))
  .filter((entry) => entry.file.startsWith(root + '/fuzz/'));
const entries = [...JSON.parse(fs.readFileSync(main, 'utf8')).filter(ours), ...fuzzTargets];
for (const entry of entries) {
  entry.command = entry.command
    .replace(/-std=c\+\+23/g, '-std=c++2b')
    .replace(/-fsanitize=[^ ]*/g, '');
}
fs.writeFileSync(out, JSON.stringify(entries, null, 1));
JS

run-clang-tidy-16 -p "$work" -quiet -j "$(nproc)" -clang-tidy-binary=clang-tidy-16 \
  -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L \
  -extra-arg=-Wno-builtin-macro-redefined -extra-arg=-Wno-macro-redefined \
  "^$PWD/(src|base|compression|tools|tests|bench|fuzz)/" >"$work/report.txt" 2>&1 || true
if grep -E "(warning|error):" "$work/report.txt" | grep -v "^[0-9]* warnings" | sort -u | grep .; then
  echo "naming: names above break the convention (.clang-tidy; docs/architecture.md)"
  exit 1
fi
echo "naming: clean"
