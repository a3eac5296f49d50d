#!/usr/bin/env bash
# make test: the stages that the Makefile's comment above "test" lists, each
# timed, and the total.
#
#   JOBS=N scripts/make-test.sh
#
# clang-tidy runs beside the desktop suites at the lowest priority: those
# suites spend much of their time waiting on windows, timers and the web
# engine's processes, and leave a processor idle that clang-tidy can use; the
# windows' timing keeps the processors first. Its output is kept in a file
# and printed, whole, when it has ended, so that the two logs do not mix.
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

lint_log=$(mktemp)
trap 'rm -f "$lint_log"' EXIT
lint_start=$(date +%s)
(nice -n 19 make --no-print-directory JOBS="${JOBS:-$(nproc)}" lint >"$lint_log" 2>&1) &
lint_pid=$!
trap 'kill "$lint_pid" 2>/dev/null; rm -f "$lint_log"; exit 130' INT TERM
stage asan-desktop
desktop=$?
wait "$lint_pid"
lint=$?
cat "$lint_log"
echo "make test: lint took $(($(date +%s) - lint_start)) s (beside asan-desktop)"
if [ $desktop -ne 0 ] || [ $lint -ne 0 ]; then
  exit 1
fi

stage test-windows || exit 1
echo "make test: all stages took $(($(date +%s) - total)) s"
