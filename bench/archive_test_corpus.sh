#!/usr/bin/env bash
# Whole-process check of a ZipCrypto archive made by Info-ZIP: velmora-pack
# test against 7-Zip's t (medians of several runs with hyperfine), and the
# peak resident memory of each (/usr/bin/time -v).
#
#   bench/archive_test_corpus.sh [BUILD_DIR] [ARCHIVE_MB] [ENTRIES]
#
# The corpus is made at run time: ENTRIES files (default 1316) of 2 KB to
# 20 MB, most of them small, a third of the bytes random (pictures, media)
# and the rest site text, zipped with `zip -P` (traditional encryption,
# Deflate level 6) to an archive of about ARCHIVE_MB megabytes (default 159).
# RUNS sets the number of timed runs (default 7); CORPUS=PATH times that
# archive instead of making one, KEEP=PATH keeps the one made there.
set -euo pipefail
BUILD=${1:-build}
ARCHIVE_MB=${2:-159}
ENTRIES=${3:-1316}
BIN=$BUILD/bin
PW=$(sed -n 's/^VELMORA_PACKAGE_PASSWORD:STRING=//p' "$BUILD/CMakeCache.txt")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

if [ -n "${CORPUS:-}" ]; then
  ZIP=$CORPUS
else
# Site text compresses about 5 to 1 and random bytes not at all, so the
# plain bytes are about 2.6 times the archive's size.
python3 - "$WORK/site" "$((ARCHIVE_MB * 2600 * 1000))" "$ENTRIES" <<'EOF'
import os, random, sys
root, total, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(2026)
words = ("<div class=page>", "velmora", "the", "site", "</p>\n", "<p>", "window", "script", "style",
         "function", "return", "var", "data", "image", "0123", "link", "href=", "table", "row", "cell")
pool = " ".join(rng.choice(words) for _ in range(1_200_000)).encode()
# Sizes between 2 KB and 20 MB, skewed towards small files as sites are:
# 2 KB * 10^(4 * u^p), with p chosen so that the sizes add up to the total.
us = [rng.random() for _ in range(count)]
def sizes(p):
    return [min(20_000_000, int(2000 * 10 ** (4 * u ** p))) for u in us]
lo, hi = 1.0, 12.0
for _ in range(40):
    mid = (lo + hi) / 2
    lo, hi = (mid, hi) if sum(sizes(mid)) > total else (lo, mid)
for i, size in enumerate(sizes(hi)):
    folder = os.path.join(root, "part%02d" % (i % 37))
    os.makedirs(folder, exist_ok=True)
    if i % 3 == 2:
        data = rng.randbytes(size)
    else:
        start = rng.randrange(len(pool))
        data = (pool[start:] + pool) * (size // len(pool) + 1)
        data = data[:size]
    with open(os.path.join(folder, "file%04d%s" % (i, (".png", ".html", ".js")[i % 3])), "wb") as f:
        f.write(data)
EOF
(cd "$WORK" && zip -q -r -P "$PW" corpus.zip site)
rm -rf "$WORK/site"
ZIP=$WORK/corpus.zip
if [ -n "${KEEP:-}" ]; then
  mv "$ZIP" "$KEEP"
  ZIP=$KEEP
fi
fi
echo "corpus: $(stat -c %s "$ZIP") bytes, $(unzip -Z1 "$ZIP" | grep -vc '/$') files"

# Both must agree that the archive is sound before they are timed.
"$BIN/velmora-pack" test --password "$PW" "$ZIP" >/dev/null
7z t -p"$PW" "$ZIP" >/dev/null

hyperfine --warmup 1 --runs "${RUNS:-7}" --export-markdown "$WORK/result.md" \
  -n "velmora-pack test" "'$BIN/velmora-pack' test --password '$PW' '$ZIP'" \
  -n "7z t" "7z t -p'$PW' '$ZIP'"
cat "$WORK/result.md"

echo
echo "| program | peak RSS (KiB) |"
echo "|---|---|"
for run in "velmora-pack test|$BIN/velmora-pack test --password $PW $ZIP" "7z t|7z t -p$PW $ZIP"; do
  name=${run%%|*}
  # shellcheck disable=SC2086
  rss=$(/usr/bin/time -v ${run#*|} 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
  echo "| $name | $rss |"
done
