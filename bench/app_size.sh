#!/usr/bin/env bash
# Size of the runtime executable, stripped as it would ship (strip -o, the
# build's own file untouched). Target: under 2 MB (2,097,152 bytes).
#
#   bench/app_size.sh [BUILD_DIR]     (default: build)
#
# Also prints the build type and the loaded parts (text, data, bss) so that a
# growth can be placed, and the shared libraries the runtime needs.
set -euo pipefail
source "$(dirname "$0")/app_common.sh"
LIMIT=$((2 * 1024 * 1024))

runtime=$BUILD/bin/velmora
strip -o "$WORK/velmora" "$runtime"
unstripped=$(stat -c %s "$runtime")
stripped=$(stat -c %s "$WORK/velmora")
echo "build type: $(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$BUILD/CMakeCache.txt")"
echo "runtime as built: $unstripped bytes"
size "$WORK/velmora" | sed 's/^/  /'
echo "needs: $(objdump -p "$WORK/velmora" | awk '/NEEDED/ { print $2 }' | paste -sd' ')"
awk -v s="$stripped" -v limit="$LIMIT" 'BEGIN {
  printf "runtime stripped: %d bytes (%.2f MB; target < 2 MB)\n", s, s / 1048576
  exit s < limit ? 0 : 1
}'
