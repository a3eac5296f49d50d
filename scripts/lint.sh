#!/usr/bin/env bash
# The source checks that make lint (and so make test) runs:
#   1. clang-format --dry-run --Werror: every C and C++ file of our folders
#      is formatted as .clang-format says (make format fixes them);
#   2. clang-tidy with .clang-tidy over every C and C++ file of our folders
#      that the build compiles (headers through the files that include them).
#
#   scripts/lint.sh BUILD_DIR [JOBS]
#
# BUILD_DIR is a configured build of the whole runtime: its
# compile_commands.json gives each file's flags. Windows-only files are not in
# it and are left out of the second check.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/lint.sh BUILD_DIR [JOBS]}
jobs=${2:-$(nproc)}
folders=(core platform app tools tests bench fuzz)
# The clang tools of the release's clang (scripts/clang-version.sh), which
# make deps installs; their rules change between versions.
version=$(bash scripts/clang-version.sh 2>/dev/null || true)
format=clang-format
tidy=clang-tidy
if [ -n "$version" ] && command -v "clang-format-$version" >/dev/null; then
  format=clang-format-$version
  tidy=clang-tidy-$version
fi
status=0

mapfile -t sources < <(find "${folders[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' \) \
  -not -path 'fuzz/corpus/*' | sort)
echo "lint: $format over ${#sources[@]} files"
# The names of the files that differ, not each difference: make format
# rewrites them, and "$format --dry-run FILE" shows where.
unformatted=$(printf '%s\0' "${sources[@]}" | xargs -0 "$format" --dry-run --Werror 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$unformatted" ]; then
  echo "lint: $(echo "$unformatted" | wc -l) files differ from .clang-format (make format rewrites them):" >&2
  echo "$unformatted" | sed 's/^/  /' >&2
  status=1
fi

database="$build/compile_commands.json"
if [ ! -f "$database" ]; then
  echo "lint: $database is missing (configure $build first)" >&2
  exit 1
fi
# The files of our folders that the build compiles, relative to here.
mapfile -t compiled < <(python3 - "$database" "$PWD" "${folders[@]}" <<'EOF'
import json, os, sys
database, root, folders = sys.argv[1], sys.argv[2], sys.argv[3:]
seen = set()
for entry in json.load(open(database)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    relative = os.path.relpath(path, root)
    if relative.split(os.sep)[0] in folders and relative not in seen:
        seen.add(relative)
        print(relative)
EOF
)
echo "lint: $tidy over ${#compiled[@]} files, $jobs at a time"
# Files whose preprocessed text, flags, clang-tidy and configuration are as
# in a clean earlier check are not checked again (scripts/tidy.py).
if ! python3 scripts/tidy.py "$tidy" "$build" "$jobs" "${compiled[@]}"; then
  echo "lint: clang-tidy found the problems above" >&2
  status=1
fi
exit $status
