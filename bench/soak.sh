#!/usr/bin/env bash
# Soak benchmark (not part of make test): an app whose page opens and closes
# 300 pop-ups by script (ten names, reused), then fetches 500 packaged
# entries of 20 KB to 1 MB at once, then makes 2000 host calls. /proc of the
# UI, web and network processes is read at the start, after every 50
# pop-ups, and around the fetch burst: resident memory (MB), threads, open
# descriptors. Targets: web-process growth under 1 MB per 100 pop-ups after
# the first 100, threads and descriptors flat, open -> loaded flat.
#
#   bench/soak.sh [BUILD_DIR] [POPUPS]
set -uo pipefail
NEEDS_DISPLAY=1
source "$(dirname "${BASH_SOURCE[0]}")/app_common.sh" "${1:-}" 1
POPUPS=${2:-300}

# The site: the driver page and 50 entries of 20 KB to 1 MB (random bytes,
# stored as they are).
SITE=$WORK/soak
mkdir -p "$SITE/data"
cp "$ROOT/bench/soak-page/"*.html "$SITE/"
for i in $(seq 0 49); do
  head -c $((20 * 1024 + i * (1024 * 1024 - 20 * 1024) / 49)) /dev/urandom >"$SITE/data/e$i.bin"
done
"$BUILD/bin/velmora-pack" build "$SITE" -o "$WORK/soak-app" --set "IndexPage=soak/index.html?popups=$POPUPS" \
  --set AppId=velmora-soak-bench >/dev/null || exit 1

export XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache VELMORA_TRACE=1
"$WORK/soak-app" 2>"$WORK/err.txt" &
APP=$!

# sample LABEL: one line per process kind (the web processes summed).
sample() {
  local label=$1 kind pids rss threads fds
  for kind in ui web network; do
    case $kind in
    ui) pids=$APP ;;
    web) pids=$(pgrep -P "$APP" -f WebKitWebProcess | tr '\n' ' ') ;;
    network) pids=$(pgrep -P "$APP" -f WebKitNetworkProcess | tr '\n' ' ') ;;
    esac
    rss=0 threads=0 fds=0
    for p in $pids; do
      [ -r "/proc/$p/status" ] || continue
      rss=$((rss + $(awk '/^VmRSS/ {print $2}' "/proc/$p/status")))
      threads=$((threads + $(awk '/^Threads/ {print $2}' "/proc/$p/status")))
      fds=$((fds + $(ls "/proc/$p/fd" 2>/dev/null | wc -l)))
    done
    printf '%-14s %-8s %8.1f %8d %6d\n' "$label" "$kind" "$(echo "$rss / 1024" | bc -l)" "$threads" "$fds"
  done
}

printf '%-14s %-8s %8s %8s %6s\n' "moment" "process" "RSS MB" "threads" "fds"
until grep -q 'loaded vel://soak/index.html' "$WORK/err.txt"; do
  kill -0 $APP 2>/dev/null || { cat "$WORK/err.txt" >&2; exit 1; }
  sleep 0.2
done
sample "start"
next=50
ui_peak=0
while kill -0 $APP 2>/dev/null; do
  released=$(grep -c 'popup [0-9]* released' "$WORK/err.txt")
  if [ "$released" -ge "$next" ] && [ "$next" -le "$POPUPS" ]; then
    sample "popups $next"
    next=$((next + 50))
  fi
  if [ "$released" -ge "$POPUPS" ]; then
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$APP/status" 2>/dev/null || echo 0)
    [ "${rss:-0}" -gt "$ui_peak" ] && ui_peak=$rss
  fi
  if grep -q 'loaded vel://soak/done.html' "$WORK/err.txt"; then
    break
  fi
  sleep 0.05
done
sleep 1
sample "after fetches"
echo "UI peak during the fetch burst: $((ui_peak / 1024)) MB"
grep -o 'done.html?.*' "$WORK/err.txt" | head -1 | tr '&?' '\n\n' | sed 's/=/: /' | tail -n +2
kill -TERM $APP 2>/dev/null
wait $APP
echo "exit: $?"
