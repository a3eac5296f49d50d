#!/usr/bin/env bash
# Runs the script-bridge benchmark in a real web view under a private X
# server: ./bench/bridge.sh [build-dir] (default: build).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
exec "$here/../tests/run-headless.sh" "$build/bin/velmora-bridge-bench"
