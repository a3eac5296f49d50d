#!/usr/bin/env bash
# Start-up time of a Velmora app against a minimal WebKitGTK program that
# shows the same page from file:// (bench/minimal-webkit), in the same run.
#
#   bench/app_startup.sh [BUILD_DIR] [RUNS]     (defaults: build, 10)
#
# The page (bench/app-page/startup.html: a style sheet, an SVG picture, a
# script) calls window.close() on its load event, and closing the main window
# ends either program, so the time from the program's start to its end is the
# time to a loaded page plus the program's shutdown. (The web and network
# processes may outlive the program by a few milliseconds, on both sides
# alike; they are not waited for.)
#
# After 2 warm-up runs of each, the two programs take turns in the order ABBA,
# so that a change in the machine's load weighs on both alike; each runs RUNS
# times, and the figures compared are the medians. Target: Velmora within
# 1.05 x of the minimal program.
set -euo pipefail
NEEDS_DISPLAY=1
source "$(dirname "$0")/app_common.sh"

app=$(pack_page startup.html)
velmora=("$app")
minimal=("$BUILD/bin/minimal-webkit" "file://$PAGES/startup.html")

# run NAME COMMAND...: one timed run; its milliseconds are added to WORK/NAME.
# `timeout`: a page that never closes fails the run instead of hanging it.
run() {
  local name=$1 start end rc=0
  shift
  start=${EPOCHREALTIME/./}
  timeout 60 "$@" >/dev/null 2>"$WORK/$name.err" || rc=$?
  end=${EPOCHREALTIME/./}
  if [ "$rc" -ne 0 ]; then
    echo "app_startup: $name ended with $rc:" >&2
    cat "$WORK/$name.err" >&2
    exit 1
  fi
  echo "$(((end - start) / 1000))" >>"$WORK/$name"
}

for _ in 1 2; do
  run warmup "${velmora[@]}"
  run warmup "${minimal[@]}"
done
for i in $(seq 1 "$RUNS"); do
  if [ $((i % 2)) -eq 1 ]; then
    run velmora "${velmora[@]}"
    run minimal-webkit "${minimal[@]}"
  else
    run minimal-webkit "${minimal[@]}"
    run velmora "${velmora[@]}"
  fi
done

for name in velmora minimal-webkit; do
  printf '%-14s %s runs, ms: median %s, min %s, max %s\n' "$name" "$RUNS" "$(median <"$WORK/$name")" \
    "$(sort -n "$WORK/$name" | head -1)" "$(sort -n "$WORK/$name" | tail -1)"
done
verdict "start-up, median ms" "$(median <"$WORK/velmora")" "$(median <"$WORK/minimal-webkit")" 1.05
