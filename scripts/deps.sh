#!/usr/bin/env bash
# Installs the Debian packages the build and every lane need, only those missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config dpkg-dev
  zlib1g-dev libminizip-dev
  libsdl2-dev libopenal-dev
  libgl-dev libgl1-mesa-dri libegl-dev libgles-dev xvfb xauth iproute2
  libjpeg-dev python3-pil
  libfreetype-dev fonts-dejavu-core
  libogg-dev libvorbis-dev libopus-dev libopusfile-dev libopusenc-dev
  googletest libgtest-dev libbenchmark-dev
  libcurl4
  ffmpeg
  clang-14 libclang-rt-14-dev lld-14
  g++-powerpc-linux-gnu binutils-powerpc-linux-gnu libc6-dev-powerpc-cross qemu-user
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
