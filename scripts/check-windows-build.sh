#!/usr/bin/env bash
# Builds the 32-bit Windows DLLs with mingw-w64 and checks that corvane.dll is
# a PE32 i386 DLL exporting the five functions, undecorated, at ordinals 1-5.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-win}"

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)"

dll="$build/bin/corvane.dll"
objdump=i686-w64-mingw32-objdump
header=$("$objdump" -p "$dll")
grep -q "file format pei-i386" <<<"$header" || { echo "corvane.dll is not a PE32 i386 image"; exit 1; }
grep -qE "^[[:space:]]+DLL$" <<<"$header" || { echo "corvane.dll is not a DLL"; exit 1; }

# "[   i] Name" rows of the ordinal/name table; ordinal = i + base.
exports=$(awk '
  /Ordinal Base/ { base = $NF }
  /\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
  table && /^\t\[/ { gsub(/[\[\]]/, " "); print $1 + base, $2 }
  table && /^$/ { table = 0 }' <<<"$header")
expected="1 CreateInstance
2 CreateMFTInstance
3 CreateSysEncMuxPipInstance
4 GetThumbNail
5 GetThumbNail2"
if [ "$exports" != "$expected" ]; then
  echo "corvane.dll exports differ from the expected table:"
  echo "$exports"
  exit 1
fi
for dll in corvane krelm kvr; do
  [ -f "$build/bin/$dll.dll" ] || { echo "$dll.dll was not built"; exit 1; }
done
echo "windows build: corvane.dll PE32 i386, exports at ordinals 1-5 as expected"
