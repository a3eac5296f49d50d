#!/usr/bin/env bash
# Installs the Debian packages that Velmora needs to build, test, fuzz and run
# its demo. Safe to run again: it installs only what is missing.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config binutils
  # core libraries
  zlib1g-dev libpcre2-dev
  # tests, benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # third-party archive writers used by the fixtures and benchmarks
  zip unzip p7zip-full libarchive-tools
  # whole-process timing
  hyperfine
  # the platform layer: windows, browser control, sound, shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # decoders of packaged <audio> and <video>: WAV, Ogg Vorbis and Opus (base),
  # MP3, FLAC, WebM VP8/VP9 (good), MP4/H.264 and AAC (libav); gst-launch-1.0
  # makes the media benchmark's video
  gstreamer1.0-libav gstreamer1.0-tools
  # file types for opening documents (GIO) and the icon theme for program icons;
  # GdkPixbuf's SVG loader, which reads an AppIcon drawn in SVG
  shared-mime-info adwaita-icon-theme librsvg2-common
  # headless runs of the desktop tests and the demo; a window manager for the
  # end-to-end tests (frames, stacking, maximising, the close command)
  xvfb xauth x11-utils xdotool imagemagick trayer openbox
  # a headless Wayland compositor for the Wayland test, and the session bus
  # that carries the notification icon (tests start a private one)
  weston dbus-daemon
  # locale sources, for the German locale that the byte-size tests format under
  locales
  # the Windows build: mingw-w64 (posix threads), its zlib, Wine to run the
  # tests; dpkg-dev fetches PCRE2's source package (scripts/windows-deps.sh)
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 dpkg-dev
  # the checker of the Debian packages that velmora-pack deb writes
  lintian
)

# The German locale (decimal comma) for the tests of locale-aware formatting.
ensure_test_locale() {
  if locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ] && ! { command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; }; then
    echo "install-deps: locale de_DE.UTF-8 missing. Run as root:" >&2
    echo "  localedef -i de_DE -f UTF-8 de_DE.UTF-8" >&2
    return 0
  fi
  echo "install-deps: making locale de_DE.UTF-8"
  $([ "$(id -u)" -ne 0 ] && echo sudo) localedef -i de_DE -f UTF-8 de_DE.UTF-8 || [ $? -eq 1 ]
}

# Fuzzing: the clang of this release (clang-14 on Debian 12, clang-19 on
# Debian 13) with its libFuzzer and sanitizer run-times.
if ! CLANG_VERSION=$(bash "$(dirname "$0")/clang-version.sh" 2>/dev/null); then
  # A fresh system has no package lists yet.
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update >/dev/null
  elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo apt-get update >/dev/null
  fi
  CLANG_VERSION=$(bash "$(dirname "$0")/clang-version.sh") || exit 1
fi
PACKAGES+=("clang-$CLANG_VERSION" "libclang-rt-$CLANG_VERSION-dev")
# make lint: the formatter and clang-tidy of the same clang.
PACKAGES+=("clang-format-$CLANG_VERSION" "clang-tidy-$CLANG_VERSION")

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  ensure_test_locale
  exit 0
fi

echo "install-deps: missing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    SUDO=sudo
  else
    echo "install-deps: not root. Run as root:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
ensure_test_locale
