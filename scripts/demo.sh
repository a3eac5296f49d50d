#!/usr/bin/env bash
# Packs the demo site into an app and runs it.
#
#   scripts/demo.sh [BUILD_DIR]        (default: build; make demo builds it first)
#
# With a working display (DISPLAY) the app simply runs until its window is
# closed. Without one it runs on a private Xvfb: the script waits for the
# window and the page, saves a screenshot of the window to BUILD_DIR/demo.png,
# prints its path, and stops the app and the X server by their own process
# ids. Exit 0 on success.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
APP=$BUILD/velmora-demo
SHOT=$BUILD/demo.png
TITLE="Velmora Demo"
SETTLE=${DEMO_SETTLE:-4} # seconds for the page to load and draw once the window shows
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
    break
  fi
  XVFB_PID=
done
if [ -z "$XVFB_PID" ]; then
  echo "demo: could not start Xvfb" >&2
  exit 1
fi

"$APP" "${ARGS[@]}" &
APP_PID=$!

window=
for _ in $(seq 1 300); do # up to 30 s
  if ! kill -0 "$APP_PID" 2>/dev/null; then
    rc=0
    wait "$APP_PID" || rc=$?
    APP_PID=
    echo "demo: the app ended before its window appeared (exit code $rc)" >&2
    exit 1
  fi
  window=$(xdotool search --onlyvisible --name "^$TITLE\$" 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "demo: no window titled \"$TITLE\" after 30 s" >&2
  exit 1
fi

sleep "$SETTLE"
if ! kill -0 "$APP_PID" 2>/dev/null; then
  echo "demo: the app ended while its page was loading" >&2
  exit 1
fi
import -window "$window" "$SHOT"
cleanup
trap - EXIT
echo "demo: screenshot saved to $SHOT"
