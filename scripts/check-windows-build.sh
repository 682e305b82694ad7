#!/usr/bin/env bash
# usage: check-windows-build.sh [BUILD_DIR [LINUX_BUILD_DIR]]
# Builds the 32-bit Windows DLLs with mingw-w64 and checks them as an
# MSVC-compiled host sees them:
#  - corvane.dll is a PE32 i386 DLL exporting the five functions, undecorated,
#    at ordinals 1-5; it and kvr.dll import only system DLLs (and krelm.dll,
#    by MSVC's decorated names), so the compiler's runtime is linked in;
#  - a smoke-test host built with clang's MSVC target runs under wine and
#    calls everything through exports and slots (tests/windows);
#  - the pipeline's narrow path reaches wine's Media Foundation as the ANSI
#    code page reads it (code pages 1252 and 932);
#  - the thumbnails, the player and the transcoder's media sources work
#    against wine's own Media Foundation (tests/windows/wine_media_stage.sh);
#  - kvr.dll is taken only from beside the library, and its results equal
#    the Linux library's (LINUX_BUILD_DIR/bin/libkvr.so when given).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build-win}")"
linux_build="${2:+$(realpath -m "$2")}"
jobs="${CORVANE_JOBS:-6}"

# The player's and the transcoder's rows of the smoke test (1 = run them).
smoke_player_transcoder=1

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$jobs"
bin="$build/bin"
objdump=i686-w64-mingw32-objdump

# ---- corvane.dll's header and export table ----
header=$("$objdump" -p "$bin/corvane.dll")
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
  [ -f "$bin/$dll.dll" ] || { echo "$dll.dll was not built"; exit 1; }
done

# ---- imports: system DLLs only, plus krelm.dll by MSVC's names ----
system_dlls="kernel32.dll msvcrt.dll ole32.dll oleaut32.dll propsys.dll shlwapi.dll user32.dll advapi32.dll
             mfplat.dll mfreadwrite.dll mf.dll mfplay.dll windowscodecs.dll"
imported_dlls() { "$objdump" -p "$1" | awk '/DLL Name:/ { print tolower($3) }'; }
for dll in corvane kvr krelm; do
  for name in $(imported_dlls "$bin/$dll.dll"); do
    if [ "$dll" = corvane ] && [ "$name" = krelm.dll ]; then continue; fi
    grep -qw "$name" <<<"$system_dlls" || { echo "$dll.dll imports $name, not a system DLL"; exit 1; }
  done
done
krelm_imports=$(awk '/DLL Name: krelm.dll/ { on = 1; next } on && /^$/ { on = 0 } on && NF == 3 { print $3 }' <<<"$header" | sort)
expected_imports='?instance@log_control_t@qdv@@SAPAV12@XZ
?register_module@log_control_t@qdv@@QAEHIPBDIPAVlog_it@2@I@Z'
if [ "$krelm_imports" != "$expected_imports" ]; then
  echo "corvane.dll imports from krelm.dll:"; echo "$krelm_imports"; exit 1
fi
kvr_exports=$("$objdump" -p "$bin/kvr.dll" | awk '/\[Ordinal\/Name Pointer\] Table/ { t = 1; next } t && /^\t\[/ { print $3 } t && /^$/ { t = 0 }')
[ "$kvr_exports" = $'CreateVppInterface\nDestroyVppInterface' ] || { echo "kvr.dll exports: $kvr_exports"; exit 1; }
echo "windows build: corvane.dll PE32 i386, exports at ordinals 1-5, imports system DLLs and krelm.dll's MSVC names"

# ---- the zip an MSVC host is built from ----
# corvane-VERSION-win32/: bin/ the DLLs (corvane.dll and what it loads
# beside itself), lib/corvane.lib the MSVC import library of the five
# exports (llvm-dlltool makes it from the .def: i386 C names with their
# leading underscore, imported by the undecorated name), include/corvane/corvane.h (which
# includes the Windows SDK's headers), the licence and the news.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
package="corvane-$version-win32"
stage="$build/zip/$package"
rm -rf "$build/zip"; mkdir -p "$stage/bin" "$stage/lib" "$stage/include/corvane"
# Stripped of their symbol tables, as shipped (the build's copies keep theirs).
for dll in corvane krelm kvr; do i686-w64-mingw32-strip --strip-unneeded -o "$stage/bin/$dll.dll" "$bin/$dll.dll"; done
llvm-dlltool -m i386 -D corvane.dll -d "$root/src/core/corvane.def" -l "$stage/lib/corvane.lib"
cp "$root/include/corvane/corvane.h" "$stage/include/corvane/"
cp "$root/LICENSE" "$stage/LICENSE.txt"; cp "$root/NEWS.md" "$stage/"
zipfile="$build/$package.zip"
rm -f "$zipfile"
(cd "$build/zip" && zip -qrX "$zipfile" "$package")
import_names=$(llvm-nm "$stage/lib/corvane.lib" 2>/dev/null | awk '$2 == "T" && $3 ~ /^_[^_]/ { print $3 }' | sort | tr '\n' ' ')
[ "$import_names" = "_CreateInstance _CreateMFTInstance _CreateSysEncMuxPipInstance _GetThumbNail _GetThumbNail2 " ] ||
  { echo "corvane.lib's names: $import_names"; exit 1; }
echo "windows zip: $zipfile ($(unzip -Z1 "$zipfile" | grep -vc '/$') files)"

# ---- the MSVC-compiled smoke host ----
smoke="$build/smoke"
rm -rf "$smoke"; mkdir -p "$smoke/app" "$smoke/bare" "$smoke/cwd" "$smoke/path"
# The hosts take corvane's header and DLLs from the unpacked zip only.
unzip -q "$zipfile" -d "$smoke/unzipped"
unpacked="$smoke/unzipped/$package"
mingw_lib=/usr/i686-w64-mingw32/lib
{ echo "LIBRARY krelm.dll"; echo "EXPORTS"
  sed -n -E 's/^ *("[^"]+") = .*/    \1/p' "$build/hostlibs/krelm/krelm-exports.def"; } >"$smoke/krelm-msvc.def"
llvm-dlltool -m i386 -D krelm.dll -d "$smoke/krelm-msvc.def" -l "$smoke/krelm.lib"
clang++ --target=i686-pc-windows-msvc -std=c++17 -O1 -Wall -Wextra -Werror -fno-rtti -fno-exceptions \
        -ffreestanding -fno-builtin -fno-threadsafe-statics \
        -isystem "$root/tests/windows/msvc_sdk" -I"$unpacked/include" -I"$root/hostlibs/krelm/include" \
        -I"$root/hostlibs/kvr/include" -I"$root/tests/windows" \
        -c "$root/tests/windows/smoke_host.cpp" -o "$smoke/smoke_host.obj"
# mingw's import libraries carry no SEH tables; the host has no handlers.
lld-link /nologo /entry:smokeMain /subsystem:console /nodefaultlib /safeseh:no "$smoke/smoke_host.obj" \
         "$smoke/krelm.lib" "$mingw_lib/libkernel32.a" "$mingw_lib/libole32.a" "$mingw_lib/libuser32.a" /out:"$smoke/app/smoke_host.exe"
cp "$unpacked"/bin/*.dll "$bin/listener_probe.dll" "$bin/vpp_probe.exe" "$smoke/app/"

export WINEDEBUG=-all WINEPREFIX="$smoke/wineprefix" WINEDLLOVERRIDES="mscoree,mshtml="

# A host linked by name through corvane.lib, in a folder with nothing but
# the zip's DLLs beside it.
mkdir -p "$smoke/zip-host"
clang++ --target=i686-pc-windows-msvc -std=c++17 -O1 -Wall -Wextra -Werror -fno-rtti -fno-exceptions \
        -ffreestanding -fno-builtin -fno-threadsafe-statics -isystem "$root/tests/windows/msvc_sdk" \
        -I"$unpacked/include" -c "$root/tests/windows/zip_host.cpp" -o "$smoke/zip_host.obj"
lld-link /nologo /entry:zipHostMain /subsystem:console /nodefaultlib /safeseh:no "$smoke/zip_host.obj" \
         "$unpacked/lib/corvane.lib" "$mingw_lib/libkernel32.a" /out:"$smoke/zip-host/zip_host.exe"
cp "$unpacked"/bin/*.dll "$smoke/zip-host/"
zip_status=0
(cd "$smoke/zip-host" && wine zip_host.exe) | tee "$smoke/zip-host.log" || zip_status=$?
if [ "$zip_status" != 0 ] || ! grep -q '^zip host: every check passed' "$smoke/zip-host.log"; then
  echo "the host built from the zip failed"; exit 1
fi
smoke_args=("$(winepath -w "$smoke")")
[ "$smoke_player_transcoder" = 1 ] && smoke_args+=(--player-transcoder)
# A crash inside wine need not show in the exit code: the closing line must.
smoke_status=0
(cd "$smoke" && wine app/smoke_host.exe "${smoke_args[@]}") | tee "$smoke/smoke.log" || smoke_status=$?
if [ "$smoke_status" != 0 ] || ! grep -qE '^smoke: [0-9]+ passed, 0 failed' "$smoke/smoke.log"; then
  echo "windows smoke test failed"; exit 1
fi

# ---- the pipeline's narrow path, as wine's Media Foundation is asked for it ----
# Wine's mfplat channel traces the URL the sink writer is given, and the host
# reads the trace as it runs. Wine takes its ANSI code page from the locale's
# name: 1252 for C, 932 (double-byte) for ja_JP.
for locale in C ja_JP.UTF-8; do
  narrow_trace="$smoke/narrow-$locale.trace"
  narrow_status=0
  (cd "$smoke" && LC_ALL=$locale WINEDEBUG=-all,trace+mfplat wine app/smoke_host.exe "$(winepath -w "$smoke")" \
     --narrow-path "$(winepath -w "$narrow_trace")" 2>"$narrow_trace") | tee "$smoke/narrow.log" || narrow_status=$?
  if [ "$narrow_status" != 0 ] || ! grep -qE '^smoke: [0-9]+ passed, 0 failed' "$smoke/narrow.log"; then
    echo "windows smoke test (narrow path, $locale) failed"; exit 1
  fi
done

# ---- the media code against wine's Media Foundation ----
bash "$root/tests/windows/wine_media_stage.sh" "$smoke"

# ---- kvr.dll: only beside the library, and the Linux results ----
# A kvr.dll in the current directory and on PATH must not be taken.
cp "$bin/vpp_probe.exe" "$smoke/bare/"
cp "$bin/kvr.dll" "$smoke/cwd/"; cp "$bin/kvr.dll" "$smoke/path/"
(cd "$smoke/cwd" && WINEPATH="$(winepath -w "$smoke/path")" wine ../bare/vpp_probe.exe none) ||
  { echo "kvr.dll was loaded from outside the library's folder"; exit 1; }
(cd "$smoke/cwd" && wine ../app/vpp_probe.exe engine "$(winepath -w "$smoke/convert.bin")") ||
  { echo "kvr.dll beside the library was not used"; exit 1; }

reference="$smoke/kvr_reference"
if [ -n "$linux_build" ] && [ -f "$linux_build/bin/libkvr.so" ]; then
  g++ -std=c++20 -O2 -I"$root/hostlibs/kvr/include" "$root/tests/windows/kvr_reference.cpp" \
      -L"$linux_build/bin" -lkvr -Wl,-rpath,"$linux_build/bin" -o "$reference"
else
  g++ -std=c++20 -O3 -DKVR_BUILDING -I"$root/hostlibs/kvr/include" -I"$root/hostlibs/kvr/src" \
      "$root/tests/windows/kvr_reference.cpp" "$root"/hostlibs/kvr/src/*.cpp -pthread -o "$reference"
fi
"$reference" "$smoke/linux.bin"
cmp "$smoke/linux.bin" "$smoke/kvr.bin" || { echo "kvr.dll's results differ from Linux's"; exit 1; }
cmp -n "$(stat -c %s "$smoke/convert.bin")" "$smoke/linux.bin" "$smoke/convert.bin" ||
  { echo "convertFrame on Windows differs from Linux's"; exit 1; }
echo "windows smoke test: passed under wine; kvr.dll only from the library's folder, results equal Linux's"
