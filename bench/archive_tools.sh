#!/usr/bin/env bash
# Whole-process test of a ~100 MB site package: velmora-pack test against
# Info-ZIP's unzip -t and 7-Zip's t, medians of several runs (hyperfine).
#
#   bench/archive_tools.sh [BUILD_DIR]
set -euo pipefail
BUILD=${1:-build}
BIN=$BUILD/bin
# The package password this build was configured with.
PW=$(sed -n 's/^VELMORA_PACKAGE_PASSWORD:STRING=//p' "$BUILD/CMakeCache.txt")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

"$BIN/bench_archive" --write-package="$WORK/site.zip"
ls -l "$WORK/site.zip"
# All three must agree that the package is sound before they are timed.
"$BIN/velmora-pack" test --password "$PW" "$WORK/site.zip" >/dev/null
unzip -tq -P "$PW" "$WORK/site.zip" >/dev/null
7z t -p"$PW" "$WORK/site.zip" >/dev/null

hyperfine --warmup 1 --runs ${RUNS:-7} --export-markdown "$WORK/result.md" \
  -n velmora-pack "$BIN/velmora-pack test --password '$PW' '$WORK/site.zip'" \
  -n unzip "unzip -tq -P '$PW' '$WORK/site.zip'" \
  -n 7z "7z t -p'$PW' '$WORK/site.zip'"
cat "$WORK/result.md"
