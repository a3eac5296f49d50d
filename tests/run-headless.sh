#!/usr/bin/env bash
# Runs a command with a display: the one in DISPLAY when it works, otherwise a
# private Xvfb (see scripts/private-xvfb.sh) that is stopped by its own
# process id when the command ends.
set -uo pipefail
export DBUS_SESSION_BUS_ADDRESS=disabled:
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
export GSETTINGS_BACKEND=${GSETTINGS_BACKEND:-memory}
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
. "$(dirname "$0")/../scripts/private-xvfb.sh"
if ! start_private_xvfb; then
  echo "run-headless: could not start Xvfb" >&2
  exit 1
fi
"$@"
rc=$?
kill "$XVFB_PID" 2>/dev/null
wait "$XVFB_PID" 2>/dev/null
exit $rc
