# Sourced by scripts/demo.sh and the application benchmarks: a private X
# server for runs without a display.
#
#   start_private_xvfb   starts Xvfb on a display that no other server holds,
#                        exports DISPLAY, and sets XVFB_PID; 1 on failure
#
# The server picks the display itself (-displayfd) and writes its number once
# it accepts connections, so two runs that start at the same moment never
# share one server. -noreset: the server does not reset when its last client
# leaves, which would refuse the next program that connects during the reset.
# The caller stops it by XVFB_PID.
start_private_xvfb() {
  local out
  out=$(mktemp)
  Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -noreset >"$out" 2>/dev/null &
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
  kill "$XVFB_PID" 2>/dev/null
  XVFB_PID=
  return 1
}
