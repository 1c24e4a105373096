#!/usr/bin/env bash
# Starts the program's test build with the snapshot drive (app_snapshot_program) under a virtual X
# server with a fresh data folder and lets it write its snapshots: smoke_run.sh <program> <work folder>.
set -euo pipefail
program=$1
work=$2
rm -rf "$work"
mkdir -p "$work/data" "$work/shots"
export XDG_DATA_HOME="$work/data"
export HOME="$work"
unset QT_QPA_PLATFORM
export VORLIND_TEST_SNAPSHOTS="$work/shots"
exec timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" "$program"
