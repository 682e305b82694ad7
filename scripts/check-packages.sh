#!/usr/bin/env bash
# usage: check-packages.sh [OUT_DIR]
# Builds the Debian packages (scripts/build-packages.sh, lintian included),
# installs them on this machine and checks them as a user meets them:
#  - the installed files: the private libraries only in LIBDIR/corvane/,
#    every RUNPATH absolute (no $ORIGIN), the files stripped, the five
#    exports under CORVANE_0;
#  - corvane.pc alone gives working flags (no other module asked for), and
#    the header needs nothing beyond libcorvane-dev and the C++ toolchain;
#  - every example shipped in libcorvane-dev builds with pkg-config (make)
#    and with find_package(corvane) (CMake) and runs: a recording, its
#    thumbnail, a synchronous and an asynchronous transcode, and the player
#    on an Xvfb display of its own with SDL's dummy sound driver;
#  - the installed tool records a frame that needs kvr.
# The packages are purged again at the end, whatever happened (an install
# of them that was there before included: this is for CI machines and
# scratch ones). Needs root (or sudo) for apt-get.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/build-deb}")"

bash "$root/scripts/build-packages.sh" "$out"

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
packages=(libcorvane0 libcorvane-dev corvane-tools)
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-packages: $*"; exit 1; }

debs=()
for p in "${packages[@]}"; do debs+=("$(ls "$out/${p}"_*.deb)"); done
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${debs[@]}" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "the packages did not install"; }

# ---- what was installed ----
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir="/usr/lib/$multiarch"
private="$libdir/corvane"
for name in libmfcompat.so.0 libkrelm.so.0 libkvr.so; do
  [ -f "$private/$name" ] || fail "$name is not in $private"
  [ ! -e "$libdir/$name" ] || fail "$name is in the public folder $libdir"
done
for file in $(dpkg -L "${packages[@]}"); do
  [ -f "$file" ] && [ ! -L "$file" ] && [ "$(head -c4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  dynamic=$(readelf -d "$file")
  runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p; s/.*(RPATH).*\[\(.*\)\]/\1/p' <<<"$dynamic")
  IFS=: read -r -a entries <<<"$runpath:"
  for entry in "${entries[@]}"; do
    [[ "$entry" == /* ]] || [ -z "$runpath" ] || fail "$file has the RUNPATH [$runpath]"
  done
  ! readelf -S "$file" | grep -q '\.debug_info' || fail "$file is not stripped"
done
exports=$(objdump -T "$libdir/libcorvane.so.0" | awk '$4 == ".text" { print $6, $7 }' | sort | tr '\n' ' ')
[ "$exports" = "CORVANE_0 CreateInstance CORVANE_0 CreateMFTInstance CORVANE_0 CreateSysEncMuxPipInstance CORVANE_0 GetThumbNail CORVANE_0 GetThumbNail2 " ] ||
  fail "libcorvane.so.0 exports: $exports"

# ---- the flags and the header ----
# corvane.pc alone on pkg-config's path: it names no other module.
mkdir -p "$work/pc"; cp "$libdir/pkgconfig/corvane.pc" "$work/pc/"
flags=$(PKG_CONFIG_LIBDIR="$work/pc" pkg-config --cflags --libs corvane) || fail "pkg-config needs more than corvane.pc"
case "$flags" in *SDL2*|*X264*|*_REENTRANT*|*-I/usr/include/*) fail "corvane.pc leaks: $flags";; esac
# Every header the public one reaches belongs to libcorvane-dev or to the
# C and C++ toolchain.
echo '#include <corvane/corvane.h>' >"$work/header.cpp"
g++ -std=c++20 -M $(pkg-config --cflags corvane) "$work/header.cpp" | tr ' \\' '\n\n' | grep '^/' | grep -v "^$work/" | sort -u |
  while read -r header; do
    owner=$(dpkg -S "$(realpath "$header")" 2>/dev/null | cut -d: -f1 | head -n1) || owner=""
    [ -n "$owner" ] || owner=$(dpkg -S "$header" 2>/dev/null | cut -d: -f1 | head -n1) || true
    case "$owner" in
      libcorvane-dev|libc6-dev|linux-libc-dev|libstdc++-*-dev|libgcc-*-dev) ;;
      *) fail "the header reaches $header (${owner:-no package})";;
    esac
  done

# ---- the examples, both ways, against the installed packages ----
examples="/usr/share/doc/libcorvane-dev/examples"
cp -r "$examples" "$work/make"
make -s -C "$work/make" CXXFLAGS="-O2 -Wall -Wextra -Werror" >/dev/null || fail "the examples did not build with pkg-config"
cmake -S "$examples" -B "$work/cmake" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null &&
  cmake --build "$work/cmake" >/dev/null || fail "the examples did not build with find_package(corvane)"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
display=":$(cat "$work/display")"

for way in make cmake; do
  bin="$work/$way"
  media="$work/media-$way"; mkdir -p "$media"
  "$bin/record" "$media/recording.mp4" >/dev/null || fail "$way: record failed"
  "$bin/thumbnail" "$media/recording.mp4" "$media/thumb.jpg" >/dev/null || fail "$way: thumbnail failed"
  "$bin/transcode" "$media/recording.mp4" "$media/sync.mp4" >/dev/null || fail "$way: transcode failed"
  "$bin/transcode_async" "$media/recording.mp4" "$media/async.mp4" >/dev/null || fail "$way: transcode_async failed"
  DISPLAY="$display" SDL_AUDIODRIVER=dummy timeout 60 "$bin/play_x11" "$media/recording.mp4" || fail "$way: play_x11 failed"
  [ "$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$media/thumb.jpg")" = "320,180" ] ||
    fail "$way: the thumbnail is not 320x180"
  for f in sync async; do
    [ "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 "$media/$f.mp4")" = "h264,1280,720" ] ||
      fail "$way: the $f transcode is not H.264 1280x720"
  done
done

# ---- the tool ----
corvane --version >/dev/null || fail "corvane --version failed"
corvane encode "$work/scaled.mp4" --size 1920x1080 --box 1280x720 --no-audio --seconds 0.2 >/dev/null 2>&1 ||
  fail "the installed tool could not record a frame that needs kvr"
echo "check-packages: installed, checked, examples built both ways and run, purged"
