#!/usr/bin/env bash
# Runs the core tests of the Windows build under Wine through ctest:
#   scripts/wine-test.sh BUILD_DIR [ctest arguments...]
# The Wine prefix is BUILD_DIR/wine-prefix, made by the first run and reused
# by later ones (remove the folder for a cold start). One wineserver is kept
# alive for the whole run, so each test process starts in tens of ms; it is
# ended when the run ends, also on failure or interruption.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
shift
export VELMORA_WINEPREFIX="$build/wine-prefix"
export WINEPREFIX="$VELMORA_WINEPREFIX" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
# A server of this prefix that still runs (an earlier run's) is reused.
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
# Makes the prefix on first use; later runs find it ready.
wine wineboot --init >/dev/null 2>&1 || true
cd "$build"
ctest --output-on-failure -L core "$@"
