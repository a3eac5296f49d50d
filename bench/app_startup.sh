#!/usr/bin/env bash
# Start-up time of a Velmora app against a minimal WebKitGTK program that
# shows the same page from file:// (bench/minimal-webkit), in the same run.
#
#   bench/app_startup.sh [BUILD_DIR] [RUNS]     (defaults: build, 10)
#
# Two measures, each program timed from its start:
#  - to the page's loaded event (the target): the moment the program reports
#    that the main page has finished loading: the runtime's trace line
#    "velmora-trace: loaded URL" (VELMORA_TRACE=1), the minimal program's
#    "loaded URL"; the same WebKit event on both sides. The page
#    (bench/app-page/stay.html) stays open; the program is then ended.
#  - to the program's end when the page (bench/app-page/startup.html) calls
#    window.close() at its load event, which ends either program: start-up
#    plus the program's own shutdown. (The web and network processes may
#    outlive the program by a few milliseconds on both sides; they are not
#    waited for.)
# Both pages have a style sheet, an SVG picture and a script.
#
# After a warm-up run of each, the two programs take turns in the order ABBA,
# so that a change in the machine's load weighs on both alike; each is timed
# RUNS times per measure, and the figures compared are the medians. Target:
# Velmora within 1.05 x of the minimal program to the loaded event.
set -euo pipefail
NEEDS_DISPLAY=1
source "$(dirname "$0")/app_common.sh"

velmora_stay=("$(pack_page stay.html)")
velmora_close=("$(pack_page startup.html)")
minimal_stay=("$BUILD/bin/minimal-webkit" "file://$PAGES/stay.html")
minimal_close=("$BUILD/bin/minimal-webkit" "file://$PAGES/startup.html")

fail() {
  echo "app_startup: $1:" >&2
  cat "$WORK/output" >&2
  exit 1
}

# to_loaded NAME COMMAND...: the milliseconds from the start to the loaded
# line are added to WORK/NAME; the program is then ended (SIGTERM).
to_loaded() {
  local name=$1 start line loaded=
  shift
  : >"$WORK/output"
  start=${EPOCHREALTIME/./}
  coproc PROGRAM { VELMORA_TRACE=1 exec "$@" 2>&1; }
  local pid=$PROGRAM_PID
  while IFS= read -r -t 60 line <&"${PROGRAM[0]}"; do
    case $line in
    "loaded "* | "velmora-trace: loaded "*)
      loaded=${EPOCHREALTIME/./}
      break
      ;;
    esac
    echo "$line" >>"$WORK/output"
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -n "$loaded" ] || fail "$name never reported its page loaded"
  echo "$(((loaded - start) / 1000))" >>"$WORK/$name"
}

# to_end NAME COMMAND...: the milliseconds from the start to the program's
# end are added to WORK/NAME. `timeout`: a page that never closes fails the
# run instead of hanging it.
to_end() {
  local name=$1 start end rc=0
  shift
  start=${EPOCHREALTIME/./}
  timeout 60 "$@" >/dev/null 2>"$WORK/output" || rc=$?
  end=${EPOCHREALTIME/./}
  [ "$rc" -eq 0 ] || fail "$name ended with $rc"
  echo "$(((end - start) / 1000))" >>"$WORK/$name"
}

# One turn: Velmora first on odd turns, the minimal program first on even ones.
turn() {
  local i=$1
  if [ $((i % 2)) -eq 1 ]; then
    to_loaded velmora.loaded "${velmora_stay[@]}"
    to_loaded minimal.loaded "${minimal_stay[@]}"
    to_end velmora.end "${velmora_close[@]}"
    to_end minimal.end "${minimal_close[@]}"
  else
    to_loaded minimal.loaded "${minimal_stay[@]}"
    to_loaded velmora.loaded "${velmora_stay[@]}"
    to_end minimal.end "${minimal_close[@]}"
    to_end velmora.end "${velmora_close[@]}"
  fi
}

turn 1 # warm-up: fills the caches, not counted
rm -f "$WORK"/*.loaded "$WORK"/*.end
for i in $(seq 1 "$RUNS"); do
  turn "$i"
done

stats() { # FILE: median, min and max
  echo "median $(median <"$1"), min $(sort -n "$1" | head -1), max $(sort -n "$1" | tail -1)"
}
for measure in loaded end; do
  case $measure in
  loaded) echo "to the page's loaded event ($RUNS runs, ms):" ;;
  end) echo "to the program's end after window.close() at load ($RUNS runs, ms):" ;;
  esac
  echo "  velmora         $(stats "$WORK/velmora.$measure")"
  echo "  minimal-webkit  $(stats "$WORK/minimal.$measure")"
done
end_ratio=$(awk -v a="$(median <"$WORK/velmora.end")" -v b="$(median <"$WORK/minimal.end")" \
  'BEGIN { printf "%.3f", a / b }')
echo "to the end after window.close() at load: $end_ratio x"
verdict "start-up to the loaded event, median ms" "$(median <"$WORK/velmora.loaded")" \
  "$(median <"$WORK/minimal.loaded")" 1.05
