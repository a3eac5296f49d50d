#!/usr/bin/env bash
# Start-up time of a Velmora app against a minimal WebKitGTK program that
# shows the same page from file:// (bench/minimal-webkit), in the same run.
#
#   bench/app_startup.sh [BUILD_DIR] [RUNS]     (defaults: build, 10)
#
# The page (bench/app-page/startup.html: a style sheet, an SVG picture, a
# script) calls window.close() on its load event, and closing the main window
# ends either program, so the time from the program's start to its end is the
# time to a loaded page, plus the same shutdown on both sides. hyperfine runs
# each side RUNS times after 3 warm-up runs; the figure compared is the
# median. Target: Velmora within 1.05 x of the minimal program.
set -euo pipefail
NEEDS_DISPLAY=1
source "$(dirname "$0")/app_common.sh"

app=$(pack_page startup.html)
# `timeout` on both sides: a page that never closes fails the run instead of
# hanging it.
hyperfine -N --warmup 3 --runs "$RUNS" --export-csv "$WORK/startup.csv" \
  -n velmora "timeout 60 $app" \
  -n minimal-webkit "timeout 60 $BUILD/bin/minimal-webkit file://$PAGES/startup.html"

# command,mean,stddev,median,user,system,min,max (seconds)
velmora=$(awk -F, '$1 == "velmora" { printf "%.1f", $4 * 1000 }' "$WORK/startup.csv")
minimal=$(awk -F, '$1 == "minimal-webkit" { printf "%.1f", $4 * 1000 }' "$WORK/startup.csv")
verdict "start-up, median ms" "$velmora" "$minimal" 1.05
