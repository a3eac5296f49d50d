#!/usr/bin/env bash
# Prints the major version N of the clang that the fuzz build uses (clang-N,
# clang++-N, libclang-rt-N-dev): the one the distribution release ships as
# its default clang (the unversioned package "clang" depends on clang-N),
# otherwise the newest clang-N installed. Debian 12 ships 14, Debian 13 19.
set -uo pipefail
version=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -1)
if [ -z "$version" ]; then
  version=$(compgen -c clang- 2>/dev/null | sed -n 's/^clang-\([0-9][0-9]*\)$/\1/p' | sort -n | tail -1)
fi
if [ -z "$version" ]; then
  echo "clang-version: no clang known to apt and none installed" >&2
  exit 1
fi
echo "$version"
