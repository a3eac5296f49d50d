#!/usr/bin/env bash
# Packaged video against the same file over file://: a 100 MB WebM stored in
# a Velmora app's package (method 0, encrypted, with the seek index's keys
# every 256 KiB, as velmora-pack stores it),
# and the same file beside the same page shown by the minimal WebKitGTK
# program (bench/minimal-webkit), one run each, one after the other.
#
#   bench/media_seek.sh [BUILD_DIR]     (default: build)
#
# The page waits a second after its load, then sets the video's source and
# times, with performance.now():
#   canplay   from setting the source to the canplay event
#   seek      from setting currentTime to 90 % of the duration to seeked
# then plays the rest (about four seconds) and closes the window. It reports
# through a loopback HTTP server that the script runs (python3's http.server
# on 127.0.0.1, whose log lines carry the figures in their query).
#
# Memory: every 100 ms the script sums Pss (smaps_rollup) over the program and
# all its descendants (UI, web and network processes); the growth is the
# highest sum from the "start" report to the end, less the sum at "start".
#
# Targets: each time within 1.2 x of the file:// run; the growth within 32 MB
# of the file:// run's. Without a sound server, device sinks are ranked out
# for both programs alike (GST_PLUGIN_FEATURE_RANK), so GStreamer's
# autoaudiosink takes its fake sink.
set -euo pipefail
NEEDS_DISPLAY=1
RUNS=1
source "$(dirname "$0")/app_common.sh"

MINIMAL=$BUILD/bin/minimal-webkit
if [ ! -x "$MINIMAL" ]; then
  echo "media_seek.sh: $MINIMAL is missing; build the target minimal-webkit" >&2
  exit 1
fi
command -v gst-launch-1.0 >/dev/null || { echo "media_seek.sh: gst-launch-1.0 is missing (gstreamer1.0-tools)" >&2; exit 1; }
export GST_PLUGIN_FEATURE_RANK=${GST_PLUGIN_FEATURE_RANK:-pulsesink:NONE,alsasink:NONE,jackaudiosink:NONE,oss4sink:NONE,osssink:NONE,pipewiresink:NONE}

# About 100 MB of VP8: video noise does not compress, so the bitrate holds.
SITE=$WORK/site
mkdir -p "$SITE"
# MEDIA_SEEK_VIDEO names a WebM to use instead (to repeat a run without
# encoding again).
if [ -n "${MEDIA_SEEK_VIDEO:-}" ]; then
  cp "$MEDIA_SEEK_VIDEO" "$SITE/big.webm"
else
  echo "media_seek.sh: making a 100 MB WebM..." >&2
  gst-launch-1.0 -q videotestsrc pattern=snow num-buffers=1200 ! video/x-raw,width=640,height=480,framerate=30/1 \
    ! vp8enc deadline=1 target-bitrate=20000000 keyframe-max-dist=30 ! webmmux ! filesink location="$SITE/big.webm"
fi
echo "media_seek.sh: $(stat -c %s "$SITE/big.webm") bytes" >&2

PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$SITE/index.html" <<HTML
<!DOCTYPE html><html><body><video id="v" muted preload="auto"></video><script>
const report = (what) => { new Image().src = 'http://127.0.0.1:$PORT/report?' + what + '&n=' + Math.random(); };
window.addEventListener('load', () => setTimeout(() => {
  report('start');
  const v = document.getElementById('v');
  let t0 = performance.now(), canplay = 0;
  v.addEventListener('error', () => { report('error=' + v.error.code); setTimeout(() => window.close(), 500); });
  v.addEventListener('canplay', () => {
    if (canplay) return;
    canplay = performance.now() - t0;
    v.addEventListener('seeked', () => {
      const seek = performance.now() - t0;
      report('canplay=' + canplay.toFixed(1) + '&seek=' + seek.toFixed(1));
      v.addEventListener('ended', () => { report('ended'); setTimeout(() => window.close(), 300); }, { once: true });
      v.play();
    }, { once: true });
    t0 = performance.now();
    v.currentTime = v.duration * 0.9;
  });
  v.src = 'big.webm';
}, 1000));
</script></body></html>
HTML

python3 -m http.server --bind 127.0.0.1 "$PORT" --directory "$WORK" >"$WORK/http.log" 2>&1 &
HTTP_PID=$!
trap 'kill $HTTP_PID 2>/dev/null; rm -rf "$WORK"; [ -z "$XVFB_PID" ] || { kill "$XVFB_PID"; wait "$XVFB_PID"; } 2>/dev/null' EXIT

"$BUILD/bin/velmora-pack" build "$SITE" -o "$WORK/velmora-media" --set IndexPage=site/index.html >/dev/null

# tree_pss PID: the summed Pss (kB) of PID and its descendants
tree_pss() {
  local files=() p
  for p in $(ps -e -o pid=,ppid= | awk -v root="$1" '
      { parent[$1] = $2 }
      END { for (p in parent) { q = p; while (q != root && q in parent && q > 1) q = parent[q]; if (q == root) print p } }'); do
    files+=("/proc/$p/smaps_rollup")
  done
  awk '/^Pss:/ { s += $2 } END { print s + 0 }' "${files[@]}" 2>/dev/null || echo 0
}

# measure SIDE COMMAND...: runs the program until the page closes it (60 s at
# most); prints "CANPLAY_MS SEEK_MS GROWTH_KB".
measure() {
  local side=$1
  shift
  : >"$WORK/http.log"
  "$@" >/dev/null 2>"$WORK/$side.err" &
  local pid=$! base=-1 peak=0 now deadline=$((SECONDS + 60))
  while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
    now=$(tree_pss "$pid")
    if [ "$base" -lt 0 ] && grep -aq 'report?start' "$WORK/http.log"; then
      base=$now
    fi
    if [ "$base" -ge 0 ] && [ "$now" -gt "$peak" ]; then
      peak=$now
    fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  local line
  line=$(grep -ao 'report?canplay=[^ ]*' "$WORK/http.log" | head -1)
  if [ -z "$line" ] || [ "$base" -lt 0 ]; then
    echo "media_seek.sh: $side reported no figures:" >&2
    grep -ao 'report?[^ ]*' "$WORK/http.log" >&2 || true
    tail -5 "$WORK/$side.err" >&2
    exit 1
  fi
  local canplay seek
  canplay=$(sed 's/.*canplay=\([0-9.]*\).*/\1/' <<<"$line")
  seek=$(sed 's/.*seek=\([0-9.]*\).*/\1/' <<<"$line")
  echo "$canplay $seek $((peak - base))"
}

read -r F_CANPLAY F_SEEK F_GROWTH < <(measure file "$MINIMAL" "file://$SITE/index.html")
read -r V_CANPLAY V_SEEK V_GROWTH < <(measure velmora "$WORK/velmora-media")

status=0
verdict "time to canplay (ms)" "$V_CANPLAY" "$F_CANPLAY" 1.2 || status=1
verdict "seek to 90 % until seeked (ms)" "$V_SEEK" "$F_SEEK" 1.2 || status=1
awk -v v="$V_GROWTH" -v f="$F_GROWTH" 'BEGIN {
  printf "memory growth while playing (kB): Velmora %d, minimal WebKitGTK program %d: %+d kB (target <= +32768 kB)\n", v, f, v - f
  exit v - f <= 32768 ? 0 : 1
}' || status=1
exit $status
