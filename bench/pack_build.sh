#!/usr/bin/env bash
# velmora-pack build of a 1,000-file, 70 MB site: wall time (hyperfine,
# medians of several runs) and peak memory (/usr/bin/time -v). The tree holds
# 700 text files (pages, scripts, styles; they compress) and 300 binary ones
# (images, fonts; they do not), in nested folders, made the same every time.
#
#   bench/pack_build.sh [BUILD_DIR] [OTHER_VELMORA_PACK]
#
# With OTHER_VELMORA_PACK (an earlier build of the tool) both are timed on the
# same tree, with the same runtime.
set -euo pipefail
BUILD=${1:-build}
BIN=$BUILD/bin
OTHER=${2:-}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK/site" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1000)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9))) for _ in range(2000)]
total = 0
for i in range(1000):
    folder = os.path.join(root, f"part{i % 10}", f"sec{i % 7}")
    os.makedirs(folder, exist_ok=True)
    if i < 700:
        ext = ('html', 'js', 'css')[i % 3]
        size = 30000
        text = []
        n = 0
        while n < size:
            w = rng.choice(words)
            text.append(w)
            n += len(w) + 1
        data = ' '.join(text).encode()[:size]
    else:
        ext = ('png', 'woff2', 'jpg')[i % 3]
        data = rng.randbytes(163000)
    with open(os.path.join(folder, f"file{i}.{ext}"), 'wb') as f:
        f.write(data)
    total += len(data)
with open(os.path.join(root, 'index.html'), 'w') as f:
    f.write('<!doctype html><title>bench</title>')
print(f"site: 1001 files, {total / 1e6:.1f} MB")
PY

RUNTIME="$BIN/velmora"
run() { echo "$1 build '$WORK/site' -o '$WORK/app' --runtime '$RUNTIME' --set IndexPage=site/index.html"; }

for tool in "$BIN/velmora-pack" ${OTHER:+"$OTHER"}; do
  echo "== $tool: peak memory"
  /usr/bin/time -v bash -c "$(run "$tool") >/dev/null 2>&1" 2>&1 | grep -E "Maximum resident|Elapsed"
done
ls -l "$WORK/app"

args=(-n current "$(run "$BIN/velmora-pack")")
if [[ -n "$OTHER" ]]; then
  args+=(-n other "$(run "$OTHER")")
fi
hyperfine --warmup 1 --runs ${RUNS:-5} --export-markdown "$WORK/result.md" "${args[@]}"
cat "$WORK/result.md"
