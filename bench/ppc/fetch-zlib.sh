#!/usr/bin/env bash
# Fetches Debian's zlib source package (the one the PowerPC sysroot is built
# from) into a cache outside the checkout, once, for the zlib workload of the
# module benchmarks; prints the source directory. CMake finds it there
# (CORVANE_ZLIB_SOURCE). The source comes through a private apt configuration
# made from this machine's own sources list (main archive only: the security
# archive serves no source).
set -euo pipefail

cache="${CORVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane}"
target="${CORVANE_ZLIB_SOURCE:-$cache/zlib-src}"
if [ -f "$target/zlib.h" ]; then
  echo "$target"
  exit 0
fi

apt_dir="$cache/apt-src"
work="$cache/zlib-fetch"
rm -rf "$work" && mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$work"
awk -v RS= -v ORS='\n\n' '!/-security/ { sub(/Types: deb/, "Types: deb-src"); print }' \
  /etc/apt/sources.list.d/debian.sources > "$apt_dir/sources.list.d/debian-src.sources"
apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" -qq update
version=$(apt-cache "${apt_opts[@]}" showsrc zlib | awk '/^Version:/ { print $2; exit }')
echo "zlib source $version" >&2
(cd "$work" && apt-get "${apt_opts[@]}" -qq source "zlib=$version" >/dev/null)
src=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'zlib-*' | head -n 1)
rm -rf "$target"
mkdir -p "$(dirname "$target")"
mv "$src" "$target"
echo "$version" > "$target/.debian-version"
rm -rf "$work"
echo "$target"
