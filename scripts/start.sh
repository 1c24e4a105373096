#!/usr/bin/env bash
# Installs what is needed, builds the two programs (not the tests, benchmarks and fuzz replays; see
# scripts/test.sh) and starts the window program. Arguments go to the program.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target vorlind vorlind-cli
exec build/default/app/vorlind "$@"
