#!/usr/bin/env bash
# Installs what is needed, checks the layout of the sources, builds, and runs the whole test suite:
# the release build's tests and the static checks of the core, then the same tests under AddressSanitizer + UBSan, then the threaded
# parts (pipeline, camera, recorder) under ThreadSanitizer.
# Options: --no-asan and --no-tsan skip a sanitizer build; --asan-only and --tsan-only run only that one.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

run_default=1
run_asan=1
run_tsan=1
for arg in "$@"; do
  case "$arg" in
    --no-asan) run_asan=0 ;;
    --no-tsan) run_tsan=0 ;;
    --asan-only) run_default=0 run_tsan=0 ;;
    --tsan-only) run_default=0 run_asan=0 ;;
    *) echo "usage: scripts/test.sh [--no-asan] [--no-tsan] [--asan-only|--tsan-only]" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh
# The real photographs the face tests read (from a Debian package; the tests skip without them).
if [ ! -f build/face-pictures/footballer.jpg ]; then
  bash scripts/fetch-face-pictures.sh || echo "warning: the face pictures could not be fetched; their tests skip" >&2
fi

jobs=$(nproc)
if [ "$run_default" = 1 ]; then
  bash scripts/check-format.sh
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$jobs"
  ctest --preset default
  bash scripts/check-tidy.sh build/default
fi
if [ "$run_asan" = 1 ]; then
  cmake --preset asan -DVORLIND_BUILD_APP=OFF >/dev/null
  cmake --build --preset asan -j "$jobs"
  ctest --preset asan
fi
if [ "$run_tsan" = 1 ]; then
  # Only the tests of the code that runs threads; the preset leaves the window and benchmarks out.
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$jobs" --target pipeline_tests camera_tests
  ctest --preset tsan -L "^(pipeline|camera)$"
fi
