#!/usr/bin/env bash
# velmora-pack run on the demo site: the time from an edit saved (the file
# written and closed) to the page loaded again, as the runtime's trace tells
# it, over several edits: median and largest. Needs a display (run it under
# tests/run-headless.sh).
#
#   bench/dev_reload.sh [BUILD_DIR] [EDITS]
set -euo pipefail
BUILD=${1:-build}
EDITS=${2:-15}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp -r "$(dirname "$0")/../examples/demo-site" "$WORK/demo-site"
python3 - "$BUILD/bin/velmora-pack" "$WORK/demo-site" "$(dirname "$0")/../examples/demo-site.ini" "$EDITS" <<'PY'
import os, statistics, subprocess, sys, time
tool, site, config, edits = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
env = dict(os.environ, VELMORA_TRACE="1")
p = subprocess.Popen([tool, "run", site, "--config", config], stderr=subprocess.PIPE, stdout=subprocess.DEVNULL,
                     env=env, text=True, bufsize=1)
def wait_loaded():
    for line in p.stderr:
        if line.startswith("velmora-trace: loaded "):
            return
    raise SystemExit("the runtime ended")
wait_loaded()
page = os.path.join(site, "index.html")
original = open(page, encoding="utf-8").read()
times = []
for i in range(edits):
    time.sleep(0.3)  # the previous load settles
    with open(page, "w", encoding="utf-8") as f:
        f.write(original + f"\n<!-- edit {i} -->\n")
    saved = time.monotonic()
    wait_loaded()
    times.append((time.monotonic() - saved) * 1000)
p.terminate()
p.wait()
print(f"edit saved -> page reloaded over {edits} edits: median {statistics.median(times):.0f} ms, "
      f"largest {max(times):.0f} ms, smallest {min(times):.0f} ms")
PY
