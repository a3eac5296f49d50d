#!/usr/bin/env bash
# Runs a command with a display: the one in DISPLAY when it works, otherwise a
# private Xvfb (see scripts/private-xvfb.sh). The server is always ended when
# the command ends, and also when this script is interrupted or killed by a
# test runner's timeout (the command gets the same signal first), so no run
# waits on a server that outlived its tests.
set -uo pipefail
export DBUS_SESSION_BUS_ADDRESS=disabled:
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
export GSETTINGS_BACKEND=${GSETTINGS_BACKEND:-memory}
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
. "$(dirname "$0")/../scripts/private-xvfb.sh"

COMMAND_PID=
finish() {
  local rc=$1
  trap - EXIT INT TERM HUP
  if [ -n "$COMMAND_PID" ] && kill -0 "$COMMAND_PID" 2>/dev/null; then
    kill -TERM "$COMMAND_PID" 2>/dev/null
    for _ in $(seq 1 50); do # up to 5 s to end by itself
      kill -0 "$COMMAND_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$COMMAND_PID" 2>/dev/null
    wait "$COMMAND_PID" 2>/dev/null
  fi
  stop_private_xvfb
  exit "$rc"
}
trap 'finish $?' EXIT
trap 'finish 130' INT
trap 'finish 143' TERM
trap 'finish 129' HUP

if ! start_private_xvfb; then
  echo "run-headless: could not start Xvfb" >&2
  exit 1
fi
# In the background, so that a signal to this script is handled at once and
# not only after the command has ended.
"$@" &
COMMAND_PID=$!
wait "$COMMAND_PID"
rc=$?
COMMAND_PID=
exit $rc
