#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite:
# the release build's tests, then the same tests under AddressSanitizer + UBSan.
# Options: --no-asan skips the sanitizer build; --asan-only runs only it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

run_default=1
run_asan=1
for arg in "$@"; do
  case "$arg" in
    --no-asan) run_asan=0 ;;
    --asan-only) run_default=0 ;;
    *) echo "usage: scripts/test.sh [--no-asan|--asan-only]" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh

jobs=$(nproc)
if [ "$run_default" = 1 ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$jobs"
  ctest --preset default
fi
if [ "$run_asan" = 1 ]; then
  cmake --preset asan -DVORLIND_BUILD_APP=OFF >/dev/null
  cmake --build --preset asan -j "$jobs"
  ctest --preset asan
fi
