#!/usr/bin/env bash
# Packs the demo site into an app and runs it.
#
#   scripts/demo.sh [BUILD_DIR]        (default: build; make demo builds it first)
#
# With a working display (DISPLAY) the app simply runs until its window is
# closed. Without one it runs on a private Xvfb: the script waits for the
# window and for the page to load (the runtime's trace of its events on
# standard error, kept in BUILD_DIR/demo.log), saves a screenshot of the
# window to BUILD_DIR/demo.png, prints its path, and stops the app and the X
# server by their own process ids. Exit 0 on success.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
APP=$BUILD/velmora-demo
SHOT=$BUILD/demo.png
LOG=$BUILD/demo.log
TITLE="Velmora Demo"
SETTLE=${DEMO_SETTLE:-2} # seconds for the loaded page's scripts and first paint
ARGS=("make demo")       # the command line that the page reads back

"$BUILD/bin/velmora-pack" build examples/demo-site -o "$APP" --config examples/demo-site.ini

export NO_AT_BRIDGE=1
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "demo: running $APP; close its window (or press Escape) to end it"
  exec "$APP" "${ARGS[@]}"
fi

echo "demo: no display; running $APP on a private Xvfb"
export DBUS_SESSION_BUS_ADDRESS=disabled:
export GDK_BACKEND=x11
XVFB_PID=
APP_PID=
stop() { # pid: TERM, then KILL if it is still there after 10 s
  local pid=$1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  stop "$APP_PID"
  stop "$XVFB_PID"
}
trap cleanup EXIT

source scripts/private-xvfb.sh
if ! start_private_xvfb; then
  echo "demo: could not start Xvfb" >&2
  exit 1
fi

VELMORA_TRACE=1 "$APP" "${ARGS[@]}" 2>"$LOG" &
APP_PID=$!

failed() {
  echo "demo: $1; its output is in $LOG:" >&2
  sed 's/^/  /' "$LOG" >&2
  exit 1
}
window=
loaded=
for _ in $(seq 1 600); do # up to 60 s
  if ! kill -0 "$APP_PID" 2>/dev/null; then
    rc=0
    wait "$APP_PID" || rc=$?
    APP_PID=
    failed "the app ended before its page was shown (exit code $rc)"
  fi
  [ -n "$window" ] || window=$(xdotool search --onlyvisible --name "^$TITLE\$" 2>/dev/null | head -1 || true)
  grep -q '^velmora-trace: loaded' "$LOG" && loaded=1
  [ -n "$window" ] && [ -n "$loaded" ] && break
  sleep 0.1
done
[ -n "$window" ] || failed "no window titled \"$TITLE\" after 60 s"
[ -n "$loaded" ] || failed "the page did not load within 60 s"

sleep "$SETTLE"
kill -0 "$APP_PID" 2>/dev/null || failed "the app ended after its page loaded"
import -window "$window" "$SHOT"
cleanup
trap - EXIT
echo "demo: screenshot saved to $SHOT"
