#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy over the core's sources (mosaic/, libraries/,
# pipeline/), using the compile commands of a configured build folder (default: build/default).
# Fails on any finding.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/default}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-tidy: no $build/compile_commands.json; configure that build first" >&2
  exit 2
fi
mapfile -t files < <(git ls-files 'mosaic/*.cpp' 'libraries/*.cpp' 'pipeline/*.cpp')
run-clang-tidy -quiet -j "$(nproc)" -p "$build" "${files[@]}" >"$build/clang-tidy.log" 2>&1 || {
  grep -E "(warning|error):" "$build/clang-tidy.log" | sort -u >&2
  echo "check-tidy: findings above (whole output in $build/clang-tidy.log)" >&2
  exit 1
}
echo "tidy: ${#files[@]} core sources without findings"
