#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking and the
# demo need. Safe to run more than once; needs root (or sudo).
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config ccache
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libx264-dev libturbojpeg0-dev libsdl2-dev
  # colour conversion (transfer, primaries, matrix, range) of HDR and wide-gamut pictures
  libzimg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # the player tests' and the sample host's own X11 windows
  libx11-dev
  # Windows 32-bit cross build, and its smoke test: a host built with clang's
  # MSVC target and lld-link, run under wine (wine32 is an i386 package)
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  clang lld llvm wine wine32
  # the smoke test's media stage: wine's Media Foundation reads MP4 and
  # H.264 through 32-bit GStreamer, and its video renderer draws with GL
  gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386 gstreamer1.0-libav:i386
  libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386
  # fuzzing: libFuzzer and the sanitizer runtimes of clang
  libclang-rt-14-dev
  # tests, demo and benchmarks: fixtures, judges, window tests, comparison
  ffmpeg xvfb xauth ffmpegthumbnailer time
  # benchmark report: plots and profiles
  gnuplot-nox linux-perf
  # library-placement tests: what a host opens
  strace
)

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
