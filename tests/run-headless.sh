#!/usr/bin/env bash
# Runs tests with a display.
#
#   run-headless.sh COMMAND...
#       runs COMMAND with the display in DISPLAY when it works, otherwise on a
#       private Xvfb (see scripts/private-xvfb.sh) that ends with it: also when
#       this script is interrupted or killed by a test runner's timeout (the
#       command gets the same signal first), so no run waits on a server that
#       outlived its tests.
#   run-headless.sh --start STATE_DIR [--window-manager]
#       starts a private Xvfb (and openbox, with a home of its own, when asked
#       and installed) that outlives this script, for the tests of one ctest
#       run: they share it through STATE_DIR. The servers end at --stop, or by
#       themselves once the process that started them (ctest) has gone.
#   run-headless.sh --stop STATE_DIR
#       ends what --start started.
#   run-headless.sh --attach STATE_DIR COMMAND...
#       runs COMMAND on the display that --start started.
set -uo pipefail
export DBUS_SESSION_BUS_ADDRESS=disabled:
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
export GSETTINGS_BACKEND=${GSETTINGS_BACKEND:-memory}
. "$(dirname "$0")/../scripts/private-xvfb.sh"

# Ends the processes whose ids STATE_DIR/pids lists, the window manager first.
stop_shared() {
  local dir=$1 pid
  [ -f "$dir/pids" ] || return 0
  for pid in $(tac "$dir/pids"); do
    kill -TERM "$pid" 2>/dev/null
  done
  for _ in $(seq 1 50); do # up to 5 s to end by themselves
    local alive=
    for pid in $(cat "$dir/pids"); do
      kill -0 "$pid" 2>/dev/null && alive=1
    done
    [ -n "$alive" ] || break
    sleep 0.1
  done
  for pid in $(cat "$dir/pids"); do
    kill -KILL "$pid" 2>/dev/null
  done
  rm -f "$dir/pids" "$dir/display"
}

case "${1:-}" in
--start)
  dir=$2
  mkdir -p "$dir"
  stop_shared "$dir" # what a run that was killed may have left
  owner=$PPID
  # The server must not be a child that this script waits for, and must not
  # hold the runner's output pipes open.
  if ! start_private_xvfb; then
    echo "run-headless: could not start Xvfb" >&2
    exit 1
  fi
  echo "$XVFB_PID" >"$dir/pids"
  if [ "${3:-}" = "--window-manager" ] && command -v openbox >/dev/null; then
    mkdir -p "$dir/home"
    HOME="$dir/home" setsid openbox --sm-disable </dev/null >"$dir/openbox.log" 2>&1 &
    echo $! >>"$dir/pids"
    for _ in $(seq 1 100); do # up to 10 s
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id #" && break
      sleep 0.1
    done
    if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id #"; then
      echo "run-headless: openbox did not start:" >&2
      cat "$dir/openbox.log" >&2
      stop_shared "$dir"
      exit 1
    fi
  fi
  # A watcher ends the servers when the runner has gone without --stop (a
  # killed or interrupted ctest). It ends only the servers it was started
  # for: once --stop has run, the next run may already have written its own
  # servers into STATE_DIR, and those are not this watcher's to end.
  mine=$(cat "$dir/pids")
  (
    trap '' HUP INT
    ours() { [ "$(cat "$dir/pids" 2>/dev/null)" = "$mine" ]; }
    while kill -0 "$owner" 2>/dev/null && ours; do
      sleep 2
    done
    ours && stop_shared "$dir"
  ) </dev/null >/dev/null 2>&1 &
  disown -a
  echo "$DISPLAY" >"$dir/display"
  echo "run-headless: display $DISPLAY for $dir"
  exit 0
  ;;
--stop)
  stop_shared "$2"
  exit 0
  ;;
--attach)
  dir=$2
  shift 2
  if [ ! -s "$dir/display" ]; then
    echo "run-headless: no display started in $dir (run-headless.sh --start)" >&2
    exit 1
  fi
  DISPLAY=$(cat "$dir/display")
  export DISPLAY
  exec "$@"
  ;;
esac

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi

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
