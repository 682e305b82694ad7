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
expected="CreateInstance CreateMFTInstance CreateSysEncMuxPipInstance GetThumbNail GetThumbNail2 "
if [ "$exports" != "$expected" ]; then
  echo "libcorvane.so exports: $exports"; echo "expected: $expected"; exit 1
fi
[ -f "$(dirname "$lib")/libkvr.so" ] || { echo "libkvr.so is not installed next to libcorvane.so"; exit 1; }

pc=$(find "$prefix" -name corvane.pc | head -n1)
pcdir=$(dirname "$pc")
# The package sets no run path of its own: where the library is found is the
# host's choice (installed system-wide, or LD_LIBRARY_PATH as here).
if grep -q -- "-rpath" "$pc"; then echo "corvane.pc carries an rpath"; exit 1; fi
grep -q "^Libs.private:" "$pc" && grep -q "^Requires.private:" "$pc" ||
  { echo "corvane.pc lacks Libs.private or Requires.private"; exit 1; }
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs corvane)
g++ -std=c++20 -Wall -Wextra -Werror "$here/host.cpp" -o "$scratch/host_pkgconfig" $flags
(cd "$scratch" && LD_LIBRARY_PATH="$(dirname "$lib")" ./host_pkgconfig "$scratch")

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
