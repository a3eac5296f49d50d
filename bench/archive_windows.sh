#!/usr/bin/env bash
# The archive benchmark on Linux and, built for Windows, under Wine, in one
# run on one package, so the two figures are taken under the same load:
#   bench/archive_windows.sh LINUX_BUILD WINDOWS_BUILD [REPETITIONS]
# LINUX_BUILD has bin/bench_archive, WINDOWS_BUILD bin/bench_archive.exe (a
# cross build with -DVELMORA_BENCH=ON). The Linux program writes the package
# once; both read that file. The two sides take turns, REPETITIONS times each
# (3 by default), and the medians are compared: for each side the time of
# ExtractToStream over every entry (BM_ReaderExtractAll) and of the test pass
# (BM_ReaderTestAll) as a multiple of the floor (BM_LimitDecryptInflate: bare
# decryption and zlib inflate of the same entries), and how far the Windows
# multiple lies from the Linux one.
set -euo pipefail
linux=$(cd "${1:?Linux build dir}" && pwd)
windows=$(cd "${2:?Windows build dir}" && pwd)
reps=${3:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$linux/bin/bench_archive" ] || { echo "no $linux/bin/bench_archive" >&2; exit 1; }
[ -f "$windows/bin/bench_archive.exe" ] || { echo "no $windows/bin/bench_archive.exe" >&2; exit 1; }

work=$(mktemp -d)
export VELMORA_WINEPREFIX="$windows/wine-prefix"
export WINEPREFIX="$VELMORA_WINEPREFIX" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
mkdir -p "$WINEPREFIX"
# One wineserver for the whole run, ended with it.
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
wine wineboot --init >/dev/null 2>&1 || true

"$linux/bin/bench_archive" --write-package="$work/package.zip"
filter='BM_ReaderExtractAll|BM_ReaderTestAll|BM_LimitDecryptInflate'
for ((i = 1; i <= reps; i++)); do
  "$linux/bin/bench_archive" --read-package="$work/package.zip" --benchmark_filter="$filter" \
    --benchmark_format=json --benchmark_out="$work/linux-$i.json" >/dev/null
  # Under Wine the build tree is drive Z:.
  bash "$here/scripts/wine-run.sh" "$windows/bin/bench_archive.exe" --read-package="Z:$work/package.zip" \
    --benchmark_filter="$filter" --benchmark_format=json --benchmark_out="Z:$work/windows-$i.json" >/dev/null
done

python3 - "$work" "$reps" "$(stat -c %s "$work/package.zip")" <<'EOF'
import json, statistics, sys
work, reps, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def medians(side):
    times = {}
    for i in range(1, reps + 1):
        with open(f"{work}/{side}-{i}.json") as f:
            for b in json.load(f)["benchmarks"]:
                # "BM_ReaderExtractAll/min_time:3.000": the name before its arguments
                times.setdefault(b["name"].split("/")[0], []).append(b["real_time"])
    return {name: statistics.median(t) for name, t in times.items()}

sides = {"Linux": medians("linux"), "Windows (Wine)": medians("windows")}
print(f"package: {size / 1e6:.1f} MB, {reps} runs per side, taking turns; medians")
print(f"{'':16}{'extract ms':>12}{'test ms':>10}{'floor ms':>10}{'extract/floor':>15}{'test/floor':>12}")
ratios = {}
for side, m in sides.items():
    extract, test, floor = m["BM_ReaderExtractAll"], m["BM_ReaderTestAll"], m["BM_LimitDecryptInflate"]
    ratios[side] = (extract / floor, test / floor)
    print(f"{side:16}{extract:12.1f}{test:10.1f}{floor:10.1f}{extract / floor:15.3f}{test / floor:12.3f}")
lin, win = ratios["Linux"], ratios["Windows (Wine)"]
print(f"Windows against Linux: extract/floor {100 * (win[0] / lin[0] - 1):+.1f} %, "
      f"test/floor {100 * (win[1] / lin[1] - 1):+.1f} % (target: within 10 %)")
EOF
