#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it. Arguments go to the program.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

if [ -x build/default/app/vorlind ]; then
  exec build/default/app/vorlind "$@"
fi
# Until the window lands, the command-line companion is the program.
if [ $# -eq 0 ]; then set -- --help; fi
exec build/default/cli/vorlind-cli "$@"
