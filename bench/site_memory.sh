#!/usr/bin/env bash
# Resident memory of opening a 100 MB site package: the package is a read-only
# mapping of the executable's section, so opening it (directory and
# configuration) must grow resident memory by less than 2 MB and cost no
# private memory.
#
#   bench/site_memory.sh [BUILD_DIR]
#
# Two measurements:
#  1. bench_site --memory APP opens APP's package in-process and prints VmRSS,
#     RssAnon, RssFile and Private_Dirty before and after.
#  2. The runtime itself: peak resident size (GNU time) of an app with a 100 MB
#     package against the same app with a small one.
set -euo pipefail
BUILD=${1:-build}
BIN=$BUILD/bin
LIMIT_KB=2048
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

mkdir -p "$WORK/big/media" "$WORK/small"
echo '<p>index</p>' > "$WORK/big/index.html"
echo '<p>index</p>' > "$WORK/small/index.html"
for i in $(seq -w 1 100); do
  head -c 1048576 /dev/urandom > "$WORK/big/media/clip$i.bin" # incompressible: 100 MB packed
done
"$BIN/velmora-pack" build "$WORK/big" -o "$WORK/big-app" --set IndexPage=big/index.html
"$BIN/velmora-pack" build "$WORK/small" -o "$WORK/small-app" --set IndexPage=small/index.html
ls -l "$WORK/big-app" "$WORK/small-app"

echo "== in-process, 100 MB package"
"$BIN/bench_site" --memory "$WORK/big-app" | tee "$WORK/inproc.txt"
growth=$(awk '$1 == "VmRSS" { print $4 }' "$WORK/inproc.txt")

echo "== whole runtime, peak resident size (kB)"
peak() { /usr/bin/time -f '%M' "$1" 2>&1 >/dev/null | tail -1; }
small=$(peak "$WORK/small-app")
big=$(peak "$WORK/big-app")
echo "small package: $small  100 MB package: $big  difference: $((big - small))"

if [ "$growth" -ge "$LIMIT_KB" ] || [ $((big - small)) -ge "$LIMIT_KB" ]; then
  echo "FAIL: opening the package grew resident memory by 2 MB or more" >&2
  exit 1
fi
echo "OK: below 2 MB"
