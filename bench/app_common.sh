# Shared by the application benchmarks (app_startup.sh, app_memory.sh,
# app_size.sh); sourced, not run. Sets ROOT, BUILD and RUNS from the command
# line ([BUILD_DIR] [RUNS]), and with NEEDS_DISPLAY=1 gives the calling script
# a display: the one in DISPLAY when it works, otherwise a private Xvfb that
# is stopped when the script ends.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
RUNS=${2:-${RUNS:-10}}
PAGES=$ROOT/bench/app-page

for tool in "$BUILD/bin/velmora" "$BUILD/bin/velmora-pack"; do
  if [ ! -x "$tool" ]; then
    echo "$(basename "$0"): $tool is missing; build first (make build)" >&2
    exit 1
  fi
done

XVFB_PID=
if [ "${NEEDS_DISPLAY:-0}" = 1 ]; then
  export DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1 GDK_BACKEND=x11
  if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    source "$ROOT/scripts/private-xvfb.sh"
    if ! start_private_xvfb; then
      echo "$(basename "$0"): could not start Xvfb" >&2
      exit 1
    fi
  fi
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"; [ -z "$XVFB_PID" ] || { kill "$XVFB_PID"; wait "$XVFB_PID"; } 2>/dev/null' EXIT

# pack_page PAGE: an app, in WORK, whose index page is bench/app-page/PAGE.
# Every other key keeps its default (800 x 600, no tray icon, plain style),
# as the minimal program has them.
pack_page() {
  "$BUILD/bin/velmora-pack" build "$PAGES" -o "$WORK/velmora-${1%.html}" --set IndexPage="app-page/$1" >/dev/null
  echo "$WORK/velmora-${1%.html}"
}

# median of the numbers on standard input
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# verdict NAME VELMORA REFERENCE LIMIT: prints the ratio; fails above LIMIT
verdict() {
  awk -v name="$1" -v a="$2" -v b="$3" -v limit="$4" 'BEGIN {
    ratio = a / b
    printf "%s: Velmora %s, minimal WebKitGTK program %s: %.3f x (target <= %.2f x)\n", name, a, b, ratio, limit
    exit ratio <= limit ? 0 : 1
  }'
}
