#!/usr/bin/env bash
# usage: check_install.sh BUILD_DIR THIS_DIR SCRATCH
set -euo pipefail
build="$1"; here="$2"; scratch="$3"
rm -rf "$scratch"; mkdir -p "$scratch"
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

lib=$(find "$prefix" -name 'libcorvane.so' | head -n1)
[ -n "$lib" ] || { echo "libcorvane.so not installed"; exit 1; }
exports=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWiV]$/ { print $3 }' | sort | tr '\n' ' ')
# Each under the version node of the soname (sort puts "2@@" before "@@").
expected="CreateInstance@@CORVANE_0 CreateMFTInstance@@CORVANE_0 CreateSysEncMuxPipInstance@@CORVANE_0 GetThumbNail2@@CORVANE_0 GetThumbNail@@CORVANE_0 "
if [ "$exports" != "$expected" ]; then
  echo "libcorvane.so exports: $exports"; echo "expected: $expected"; exit 1
fi
libdir=$(dirname "$lib")
private="$libdir/corvane"
# The libraries only corvane loads live in its private folder, never in the
# public library folder, where their generic names could meet another's.
for name in libmfcompat.so.0 libkrelm.so.0 libkvr.so; do
  [ -f "$private/$name" ] || { echo "$name is not installed in $private"; exit 1; }
  [ ! -e "$libdir/$name" ] || { echo "$name is installed in the public folder $libdir"; exit 1; }
done
for header in kvr krelm; do
  [ ! -e "$prefix/include/$header" ] || { echo "the private $header header is installed"; exit 1; }
done

pc=$(find "$prefix" -name corvane.pc | head -n1)
pcdir=$(dirname "$pc")
# The host's flags come from this package alone: no module of FFmpeg, x264,
# libjpeg-turbo or SDL2 is required (their -dev packages need not be there)
# and none of their flags leaks into the host's.
requires=$(PKG_CONFIG_PATH="$pcdir" pkg-config --print-requires --print-requires-private corvane)
[ -z "$requires" ] || { echo "corvane.pc requires: $requires"; exit 1; }
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs corvane)
case "$flags" in *SDL2*|*X264*|*_REENTRANT*) echo "corvane.pc leaks: $flags"; exit 1;; esac
g++ -std=c++20 -Wall -Wextra -Werror "$here/host.cpp" -o "$scratch/host_pkgconfig" $flags
# The public library is the host's choice (LD_LIBRARY_PATH here); the
# platform it links is found in the private folder by the flags' run path,
# and the rest by libcorvane's own (relative) entries.
(cd "$scratch" && LD_LIBRARY_PATH="$libdir" ./host_pkgconfig "$scratch")

# The installed tool runs by its own run path alone, and a frame that needs
# scaling reaches kvr in the private folder.
if [ -x "$prefix/bin/corvane" ]; then
  "$prefix/bin/corvane" encode "$scratch/scaled.mp4" --size 1920x1080 --box 1280x720 --no-audio --seconds 0.1 ||
    { echo "the installed tool could not record a scaled frame"; exit 1; }
fi

mkdir -p "$scratch/cmake-host"
cat > "$scratch/cmake-host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(host CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(corvane REQUIRED)
add_executable(host ${here}/host.cpp)
target_link_libraries(host PRIVATE corvane::corvane)
CMAKE
cmake -S "$scratch/cmake-host" -B "$scratch/cmake-host/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cmake-host/build" >/dev/null
"$scratch/cmake-host/build/host" "$scratch"
echo "install: exports, pkg-config host and find_package host all fine"
