#!/usr/bin/env bash
# Runs a command with a display: the one in DISPLAY when it works, otherwise a
# private Xvfb that is stopped by its own process id when the command ends.
set -uo pipefail
export DBUS_SESSION_BUS_ADDRESS=disabled:
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
for n in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.1
  done
  if kill -0 "$XVFB_PID" 2>/dev/null; then
    export DISPLAY=":$n"
    "$@"
    rc=$?
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
    exit $rc
  fi
done
echo "run-headless: could not start Xvfb" >&2
exit 1
