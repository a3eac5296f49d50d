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
#   fetched. Target: under 1.3 x the content. Also the peak of its anonymous
#   memory (RssAnon, sampled every 0.1 s: the heap and WebKit's buffers, not
#   the pages of the mapped executable that count in VmHWM too).
# - "heap": the anonymous memory of the user-interface process two seconds
#   before the burst and two seconds after it. Target: after within 10 % of
#   before (freed heap given back to the system).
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
  // The script samples the process while the page rests after each mark.
  const rest = () => new Promise(r => setTimeout(r, 4000));
  await whole('mark-before.txt');
  await rest();
  const t = performance.now();
  const sizes = await Promise.all(Array.from({length: 500}, (_, i) => whole('data/f' + i + '.bin')));
  const burst = performance.now() - t;
  await whole('mark-after.txt');
  await rest();
  const bytes = sizes.reduce((a, b) => a + b, 0);
  location = 'done.html?one=' + one.toFixed(2) + '&burst=' + burst.toFixed(0) + '&bytes=' + bytes;
})();
</script>
HTML
cat >"$SITE/done.html" <<'HTML'
<!DOCTYPE html><title>Done</title><script>setTimeout(() => window.close(), 500);</script>
HTML

echo mark >"$SITE/mark-before.txt"
echo mark >"$SITE/mark-after.txt"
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
ANON_PEAK=0
BEFORE=
AFTER=
# anon: the process's anonymous resident memory in kB
anon() { awk '/^RssAnon:/ { print $2 }' "/proc/$PID/status" 2>/dev/null || echo 0; }
deadline=$((SECONDS + 600))
while kill -0 "$PID" 2>/dev/null; do
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$PID/status" 2>/dev/null || echo 0)
  [ "${hwm:-0}" -gt "$PEAK" ] && PEAK=$hwm
  a=$(anon)
  [ "${a:-0}" -gt "$ANON_PEAK" ] && ANON_PEAK=$a
  if [ -z "$BEFORE" ] && grep -q "request .*mark-before.txt" "$WORK/trace"; then
    sleep 2
    BEFORE=$(anon)
  fi
  if [ -z "$AFTER" ] && grep -q "request .*mark-after.txt" "$WORK/trace"; then
    sleep 2
    AFTER=$(anon)
  fi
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
awk -v peak="$PEAK" -v anon="$ANON_PEAK" -v content="$CONTENT" -v burst="$burst" 'BEGIN {
  printf "500 parallel fetches of %.1f MB in %s ms: UI peak %.1f MB, %.2f x the content (target < 1.3 x);", \
    content / 1048576, burst, peak / 1024, peak * 1024 / content
  printf " anonymous memory at most %.1f MB (%.2f x)\n", anon / 1024, anon * 1024 / content }'
awk -v before="${BEFORE:-0}" -v after="${AFTER:-0}" 'BEGIN {
  printf "UI anonymous memory 2 s before the burst %.1f MB, 2 s after it %.1f MB: %+.1f %% (target within 10 %%)\n",
    before / 1024, after / 1024, (before > 0 ? (after - before) * 100 / before : 0) }'
