# Sourced by tests/run-headless.sh, scripts/demo.sh and the application
# benchmarks: a private X server for runs without a display.
#
#   start_private_xvfb   starts Xvfb on a display that no other server holds,
#                        exports DISPLAY, and sets XVFB_PID; 1 on failure
#   stop_private_xvfb    ends that server: SIGTERM, then SIGKILL when it is
#                        still there after XVFB_GRACE seconds (default 5);
#                        does nothing when none runs. Safe in a trap.
#
# The server picks the display itself (-displayfd) and writes its number once
# it accepts connections, so two runs that start at the same moment never
# share one server. -noreset: the server does not reset when its last client
# leaves, which would refuse the next program that connects during the reset.
# Its standard streams are not the caller's: a runner that waits for the end
# of a test's output must not wait for the server too.
start_private_xvfb() {
  local out
  out=$(mktemp)
  Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -noreset </dev/null >"$out" 2>/dev/null &
  XVFB_PID=$!
  for _ in $(seq 1 100); do # up to 10 s
    if [ -s "$out" ]; then
      export DISPLAY=":$(head -1 "$out")"
      rm -f "$out"
      return 0
    fi
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$out"
  stop_private_xvfb
  return 1
}

stop_private_xvfb() {
  local pid=${XVFB_PID:-}
  XVFB_PID=
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null
  local tenths=$((${XVFB_GRACE:-5} * 10))
  while [ "$tenths" -gt 0 ] && kill -0 "$pid" 2>/dev/null; do
    sleep 0.1
    tenths=$((tenths - 1))
  done
  # A server that does not end by itself is killed; wait then returns at once.
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}
