#!/usr/bin/env bash
# Installs the Debian packages that Velmora needs to build, test, fuzz and run
# its demo. Safe to run again: it installs only what is missing.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config binutils
  # core libraries
  zlib1g-dev libpcre2-dev
  # tests, benchmarks, fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev
  # third-party archive writers used by the fixtures and benchmarks
  zip unzip p7zip-full libarchive-tools
  # whole-process timing
  hyperfine
  # the platform layer: windows, browser control, sound, shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # file types for opening documents (GIO) and the icon theme for program icons
  shared-mime-info adwaita-icon-theme
  # headless runs of the desktop tests and the demo; a window manager for the
  # end-to-end tests (frames, stacking, maximising, the close command)
  xvfb xauth x11-utils xdotool imagemagick trayer openbox
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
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
