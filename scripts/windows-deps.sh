#!/usr/bin/env bash
# Builds the libraries that Debian has no mingw-w64 package of, once, into a
# cache folder of the Windows build tree:
#   PCRE2       from Debian's own source package (the version libpcre2-dev is)
#   GoogleTest  from the sources that libgtest-dev installs in /usr/src
#   Google Benchmark, with --bench only (for the benchmarks), from Debian's
#               source package (the version libbenchmark-dev is)
# Usage: scripts/windows-deps.sh CACHE_DIR TOOLCHAIN_FILE [--bench]
# Leaves CACHE_DIR/install with include/, lib/ and lib/cmake/. Safe to run
# again: a finished library is not built twice. The source package is fetched
# with a private apt list in the cache folder, so the system's apt sources and
# lists are never changed and no root is needed.
set -euo pipefail

CACHE=${1:?cache folder}
TOOLCHAIN=${2:?toolchain file}
BENCH=0
[ "${3:-}" = --bench ] && BENCH=1
# The source version of the installed libpcre2-dev, so the Windows build uses
# the library the Linux one does; PCRE2_VERSION overrides it.
PCRE2_VERSION=${PCRE2_VERSION:-$(dpkg-query -W -f='${source:Version}' libpcre2-dev 2>/dev/null || true)}
PCRE2_VERSION=${PCRE2_VERSION:-10.42-1}
BENCHMARK_VERSION=${BENCHMARK_VERSION:-$(dpkg-query -W -f='${source:Version}' libbenchmark-dev 2>/dev/null || true)}
PREFIX="$CACHE/install"
mkdir -p "$CACHE" "$PREFIX"
CACHE=$(cd "$CACHE" && pwd)
PREFIX="$CACHE/install"

cmake_build() { # name source-dir extra-args...
  local name=$1 src=$2
  shift 2
  cmake -S "$src" -B "$CACHE/$name-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" "$@" >"$CACHE/$name-build.log" 2>&1 &&
    cmake --build "$CACHE/$name-build" -j "${JOBS:-2}" >>"$CACHE/$name-build.log" 2>&1 &&
    cmake --install "$CACHE/$name-build" >>"$CACHE/$name-build.log" 2>&1 || {
    echo "windows-deps: building $name failed; see $CACHE/$name-build.log" >&2
    tail -20 "$CACHE/$name-build.log" >&2
    exit 1
  }
}

# fetch_source PACKAGE VERSION...: the source package unpacked in the cache
# folder, in the first of the versions that the archive serves ("" for
# whatever it offers).
fetch_source() {
  local package=$1
  shift
  local apt="$CACHE/apt"
  mkdir -p "$apt/lists/partial" "$apt/archives/partial"
  . /etc/os-release
  # Our own list: the release's source line, and Debian 12's too (its PCRE2
  # source is known to build here; the archive does not always serve the
  # newest release's source files).
  {
    echo "deb-src http://deb.debian.org/debian ${VERSION_CODENAME:-bookworm} main"
    [ "${VERSION_CODENAME:-bookworm}" = bookworm ] || echo "deb-src http://deb.debian.org/debian bookworm main"
  } >"$apt/sources.list"
  local opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/none"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt" -o "Debug::NoLocking=1"
    -o "APT::Sandbox::User=$(id -un)")
  if [ ! -f "$apt/.updated" ]; then
    apt-get "${opts[@]}" update >"$CACHE/apt.log" 2>&1 || {
      echo "windows-deps: apt-get update of the source list failed; see $CACHE/apt.log" >&2
      exit 1
    }
    touch "$apt/.updated"
  fi
  # The installed version may come from an update archive that is not in our
  # list: then the next version named, then whatever the list offers.
  local version
  for version in "$@"; do
    rm -rf "$CACHE/$package"-* "$CACHE/$package"_*
    if (cd "$CACHE" && apt-get "${opts[@]}" source --only-source "$package${version:+=$version}" >>"$CACHE/apt.log" 2>&1); then
      return 0
    fi
  done
  {
    echo "windows-deps: apt-get source $package failed (dpkg-dev installed?); see $CACHE/apt.log" >&2
    exit 1
  }
}

if [ ! -f "$PREFIX/.pcre2-done" ]; then
  src=$(find "$CACHE" -maxdepth 1 -type d -name 'pcre2-[0-9]*' | head -1)
  if [ -z "$src" ]; then
    fetch_source pcre2 "$PCRE2_VERSION" 10.42-1 ""
    src=$(find "$CACHE" -maxdepth 1 -type d -name 'pcre2-[0-9]*' | head -1)
  fi
  echo "windows-deps: building PCRE2 from $src"
  cmake_build pcre2 "$src" -DBUILD_SHARED_LIBS=OFF -DPCRE2_SUPPORT_JIT=ON -DPCRE2_SUPPORT_UNICODE=ON \
    -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF
  touch "$PREFIX/.pcre2-done"
fi

if [ ! -f "$PREFIX/.googletest-done" ]; then
  [ -f /usr/src/googletest/CMakeLists.txt ] || {
    echo "windows-deps: /usr/src/googletest missing (libgtest-dev)" >&2
    exit 1
  }
  echo "windows-deps: building GoogleTest from /usr/src/googletest"
  cmake_build googletest /usr/src/googletest -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
  touch "$PREFIX/.googletest-done"
fi

if [ "$BENCH" = 1 ] && [ ! -f "$PREFIX/.benchmark-done" ]; then
  src=$(find "$CACHE" -maxdepth 1 -type d -name 'benchmark-[0-9]*' | head -1)
  if [ -z "$src" ]; then
    fetch_source benchmark "$BENCHMARK_VERSION" 1.7.1-1 ""
    src=$(find "$CACHE" -maxdepth 1 -type d -name 'benchmark-[0-9]*' | head -1)
  fi
  echo "windows-deps: building Google Benchmark from $src"
  # The version is given as Debian's build gives it (its sources do not read
  # Git tags); its Windows code calls the system's ANSI functions, so it is
  # built without the toolchain's UNICODE.
  version=$(basename "$src")
  cmake_build benchmark "$src" -DGIT_VERSION="${version#benchmark-}" -DCMAKE_CXX_FLAGS=-D_WIN32_WINNT=0x0601 \
    -DBUILD_SHARED_LIBS=OFF -DBENCHMARK_ENABLE_TESTING=OFF \
    -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_INSTALL_DOCS=OFF
  touch "$PREFIX/.benchmark-done"
fi
