#!/usr/bin/env bash
# make test: the stages that the Makefile's comment above "test" lists, each
# timed, and the total.
#
#   JOBS=N scripts/make-test.sh
#
# lint and test-windows run beside the desktop suites at the lowest priority:
# those suites spend much of their time waiting on windows, timers and the
# web engine's processes, and leave a processor idle that the others can use;
# the windows' timing keeps the processors first. Their output is kept in
# files and printed, whole, when they have ended, so that the logs do not mix.
set -uo pipefail
cd "$(dirname "$0")/.."
export VELMORA_DEPS_CHECKED=1
run() { make --no-print-directory JOBS="${JOBS:-$(nproc)}" "$@"; }

total=$(date +%s)
stage() {
  local name=$1 start rc
  start=$(date +%s)
  run "$name"
  rc=$?
  echo "make test: $name took $(($(date +%s) - start)) s"
  return $rc
}

for name in release asan-build asan-core; do
  stage "$name" || exit 1
done

# Beside the desktop suites, one after the other at the lowest priority: the
# source checks, then the Windows build and its tests under Wine. Each one's
# output is kept and printed whole when it has ended.
side_dir=$(mktemp -d)
trap 'rm -rf "$side_dir"' EXIT
side() {
  local name=$1 start rc
  start=$(date +%s)
  run "$name" >"$side_dir/$name.log" 2>&1
  rc=$?
  echo "make test: $name took $(($(date +%s) - start)) s (beside asan-desktop)" >>"$side_dir/$name.log"
  return $rc
}
(
  nice_rc=0
  renice -n 19 -p $BASHPID >/dev/null
  side lint || nice_rc=1
  side test-windows || nice_rc=1
  exit $nice_rc
) &
side_pid=$!
trap 'kill "$side_pid" 2>/dev/null; rm -rf "$side_dir"; exit 130' INT TERM
stage asan-desktop
desktop=$?
wait "$side_pid"
beside=$?
cat "$side_dir/lint.log" "$side_dir/test-windows.log" 2>/dev/null
if [ $desktop -ne 0 ] || [ $beside -ne 0 ]; then
  exit 1
fi
echo "make test: all stages took $(($(date +%s) - total)) s"
