#!/usr/bin/env bash
# Packaged entries fetched by a page of a real app, against their in-process
# extraction; and the memory of the user-interface process during a burst of
# parallel fetches.
#
#   bench/fetch_answers.sh [BUILD_DIR] [RUNS]
#
# - "one": a 1 MB entry fetched by the page (fetch + arrayBuffer), median of
#   RUNS fetches after one warm-up, against the median wall time of
#   `velmora-pack get` of the same entry (a whole process: start, package
#   opening, extraction). Target: the page within 1.5 x the extraction; the
#   in-process extraction alone is BM_ExtractLargeEntry of bench_request.
# - "burst": 500 parallel fetches of entries of 20 KB to 1 MB; the peak
#   resident size of the user-interface process (VmHWM) against the bytes
#   fetched. Target: under 1.3 x the content.
#
# The page reports its figures by loading "done.html?..." (the runtime's
# trace line "loaded URL"), then closes its window.
set -euo pipefail
NEEDS_DISPLAY=1
source "$(dirname "$0")/app_common.sh"

SITE=$WORK/site
mkdir -p "$SITE/data"
head -c $((1024 * 1024)) /dev/urandom >"$SITE/data/large.bin"
# Sizes from 20 KB to 1 MB, the same for every run.
awk 'BEGIN { srand(4711); for (i = 0; i < 500; i++) print int(20480 + rand() * (1048576 - 20480)) }' >"$WORK/sizes"
CONTENT=0
i=0
while read -r size; do
  head -c "$size" /dev/urandom >"$SITE/data/f$i.bin"
  CONTENT=$((CONTENT + size))
  i=$((i + 1))
done <"$WORK/sizes"

cat >"$SITE/index.html" <<HTML
<!DOCTYPE html>
<meta charset="utf-8"><title>Fetch answers</title>
<script>
async function whole(url) { return (await (await fetch(url)).arrayBuffer()).byteLength; }
(async function () {
  await whole('data/large.bin');
  const times = [];
  for (let i = 0; i < $RUNS; ++i) {
    const t = performance.now();
    await whole('data/large.bin');
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  const one = times[Math.floor(times.length / 2)];
  const t = performance.now();
  const sizes = await Promise.all(Array.from({length: 500}, (_, i) => whole('data/f' + i + '.bin')));
  const burst = performance.now() - t;
  const bytes = sizes.reduce((a, b) => a + b, 0);
  location = 'done.html?one=' + one.toFixed(2) + '&burst=' + burst.toFixed(0) + '&bytes=' + bytes;
})();
</script>
HTML
cat >"$SITE/done.html" <<'HTML'
<!DOCTYPE html><title>Done</title><script>setTimeout(() => window.close(), 500);</script>
HTML

"$BUILD/bin/velmora-pack" build "$SITE" -o "$WORK/fetch-app" >/dev/null

# The extraction of the same entry by a process of its own.
for _ in $(seq "$RUNS"); do
  start=${EPOCHREALTIME/./}
  "$BUILD/bin/velmora-pack" get "$WORK/fetch-app" vel://site/data/large.bin >/dev/null
  echo $(((${EPOCHREALTIME/./} - start) / 1000))
done | median >"$WORK/get"

: >"$WORK/trace"
VELMORA_TRACE=1 "$WORK/fetch-app" 2>"$WORK/trace" &
PID=$!
PEAK=0
deadline=$((SECONDS + 300))
while kill -0 "$PID" 2>/dev/null; do
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$PID/status" 2>/dev/null || echo 0)
  [ "${hwm:-0}" -gt "$PEAK" ] && PEAK=$hwm
  if grep -q "loaded .*done.html" "$WORK/trace" || [ "$SECONDS" -ge "$deadline" ]; then
    break
  fi
  sleep 0.1
done
kill "$PID" 2>/dev/null || true
wait "$PID" 2>/dev/null || true

line=$(grep -o "done.html?[^ ]*" "$WORK/trace" | head -1)
[ -n "$line" ] || { echo "fetch_answers.sh: the page never reported; trace:" >&2; cat "$WORK/trace" >&2; exit 1; }
one=$(sed 's/.*one=\([0-9.]*\).*/\1/' <<<"$line")
burst=$(sed 's/.*burst=\([0-9]*\).*/\1/' <<<"$line")
bytes=$(sed 's/.*bytes=\([0-9]*\).*/\1/' <<<"$line")
[ "$bytes" = "$CONTENT" ] || echo "fetch_answers.sh: the burst fetched $bytes bytes of $CONTENT" >&2
get=$(cat "$WORK/get")
awk -v one="$one" -v get="$get" 'BEGIN {
  printf "1 MB entry: fetched by the page %.2f ms, velmora-pack get %s ms: %.2f x (target <= 1.5 x)\n", one, get, one / get }'
awk -v peak="$PEAK" -v content="$CONTENT" -v burst="$burst" 'BEGIN {
  printf "500 parallel fetches of %.1f MB in %s ms: UI peak %.1f MB, %.2f x the content (target < 1.3 x)\n",
    content / 1048576, burst, peak / 1024, peak * 1024 / content }'
