#!/usr/bin/env bash
# Runs one test process with a home of its own: run_isolated.sh <command> [arguments...].
# HOME, the XDG folders (the runtime folder with mode 0700, as a session has it) and TMPDIR point into
# a fresh temporary folder that is removed afterwards, so a test writes nothing into the user's home,
# cache or data folder, and two test runs at once never share a file there. The test reaches no display
# and no session bus of the user either. The command's exit status is passed on; a command killed by a
# signal ends this script with the same signal.
set -u
if [ $# -eq 0 ]; then
  echo "usage: run_isolated.sh <command> [arguments...]" >&2
  exit 2
fi
root=$(mktemp -d "${TMPDIR:-/tmp}/vorlind-test-home.XXXXXX") || exit 1
trap 'rm -rf "$root"' EXIT
mkdir "$root/home" "$root/config" "$root/data" "$root/cache" "$root/state" &&
  mkdir -m 0700 "$root/runtime" || exit 1
# Tests that run as root drop to another user in a child (an unreadable file cannot be made for root):
# that user must reach the temporary folders too, as it reaches /tmp.
chmod 0755 "$root" && mkdir -m 1777 "$root/tmp" || exit 1
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
  XDG_CACHE_HOME="$root/cache" XDG_STATE_HOME="$root/state" XDG_RUNTIME_DIR="$root/runtime" \
  TMPDIR="$root/tmp"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# The command ends with this script if the script is ended on its own (a time limit ends both).
setpriv --pdeathsig TERM -- "$@"
status=$?
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
  sig=$((status - 128))
  rm -rf "$root"
  trap - EXIT
  ulimit -c 0  # the command's own core file is the one that matters
  kill -s "$sig" $$
fi
exit "$status"
