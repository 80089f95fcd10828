#!/usr/bin/env bash
# Builds zlib and minizip for 32-bit big-endian PowerPC Linux from Debian's zlib
# source package into a sysroot outside the checkout, once; later runs reuse it.
# The source comes through a private apt configuration made from this machine's
# own sources list (main archive only: the security archive serves no source).
set -euo pipefail

cache="${CORVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane}"
sysroot="${CORVANE_PPC_SYSROOT:-$cache/ppc-sysroot}"
stamp="$sysroot/.built"
if [ -f "$stamp" ]; then
  exit 0
fi

apt_dir="$cache/apt-src"
work="$cache/ppc-src"
rm -rf "$work" && mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$work"

# Every "Types: deb" stanza of the machine's sources, as deb-src, without the
# security suites.
awk -v RS= -v ORS='\n\n' '!/-security/ { sub(/Types: deb/, "Types: deb-src"); print }' \
  /etc/apt/sources.list.d/debian.sources > "$apt_dir/sources.list.d/debian-src.sources"

apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" -qq update
version=$(apt-cache "${apt_opts[@]}" showsrc zlib | awk '/^Version:/ { print $2; exit }')
echo "ppc sysroot: zlib source $version"
(cd "$work" && apt-get "${apt_opts[@]}" -qq source "zlib=$version" >/dev/null)
src=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'zlib-*' | head -n 1)

cross=powerpc-linux-gnu
mkdir -p "$sysroot/lib" "$sysroot/include/minizip"
(cd "$src" && CC=$cross-gcc AR=$cross-ar RANLIB=$cross-ranlib CFLAGS="-O2" \
   ./configure --static --prefix="$sysroot" >/dev/null && make -s -j"$(nproc)" libz.a && make -s install >/dev/null)

mz="$src/contrib/minizip"
objs=()
for f in ioapi unzip zip mztools; do
  $cross-gcc -O2 -I"$sysroot/include" -c "$mz/$f.c" -o "$work/$f.o"
  objs+=("$work/$f.o")
done
$cross-ar rcs "$sysroot/lib/libminizip.a" "${objs[@]}"
cp "$mz"/{ioapi.h,unzip.h,zip.h,mztools.h,crypt.h} "$sysroot/include/minizip/"

echo "$version" > "$stamp"
rm -rf "$work"
