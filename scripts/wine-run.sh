#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, with a Wine prefix of
# the build tree's own (made on first use), no debug output and no menu entries
# written to the home folder. Used as the cross build's test emulator:
#   scripts/wine-run.sh PROGRAM.exe ARGS...
# VELMORA_WINEPREFIX chooses the prefix; the default is the folder wine-prefix
# beside the program's bin/ folder. A wineserver kept alive with
# `wineserver -p` (scripts/wine-test.sh does) makes each run take tens of ms.
set -euo pipefail
program=${1:?program}
if [ -z "${VELMORA_WINEPREFIX:-}" ]; then
  VELMORA_WINEPREFIX=$(cd "$(dirname "$program")/.." && pwd)/wine-prefix
fi
export WINEPREFIX=$VELMORA_WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
wine=$(command -v wine || echo /usr/lib/wine/wine64)
exec "$wine" "$@"
