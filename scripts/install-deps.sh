#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the main job need, only when missing.
set -euo pipefail

packages=(
  build-essential binutils cmake ninja-build pkg-config lld python3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  libsqlite3-dev sqlite3 crudini tzdata
  qt6-base-dev xvfb xauth fonts-liberation2 fontconfig
  clang libclang-rt-14-dev
  libzvbi-dev
  binutils-mingw-w64-x86-64
  imagemagick python3-pil
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
