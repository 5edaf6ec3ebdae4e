#!/usr/bin/env bash
# Installs what the build, the tests and the main job need, from Debian's
# packages. Safe to run again: apt-get skips what is already there.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config ccache
  clang libclang-rt-14-dev llvm
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-powerpc-linux-gnu qemu-user
  lighttpd curl libxml2-utils python3
  libxml2-dev
  jing
  libspdlog-dev
  iproute2 tshark
  ffmpeg libavcodec-dev libavutil-dev libswscale-dev
  libmp3lame-dev lame
  procps
  tzdata
  rsyslog netcat-openbsd socat
  util-linux
  kmod
  chromium
  libsdl2-dev sox
  libfreetype-dev fonts-dejavu-core fonts-dejavu-extra
  libpixman-1-dev
  libpng-dev xvfb xauth xdotool x11-utils twm
  libsystemd-dev
)
# The local-bus serial driver's module is compiled against Debian 12's kernel
# headers (6.1), which Debian ships for this machine's architecture only.
if [[ $(dpkg --print-architecture) == amd64 ]]; then
  packages+=(linux-headers-amd64)
fi
# The browser test drives chromium with playwright-core (npm, pinned by its
# lock file and installed by the test itself): Debian's nodejs and npm, unless
# a Node.js with npm is already there.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
