#!/usr/bin/env bash
# Installs the Debian packages corvane needs. Safe to run more than once;
# needs root (or sudo).
#
# usage: install-deps.sh            everything: building, the tests, the
#                                   Windows build and its smoke test, the
#                                   fuzzers, the benchmarks and the packages
#        install-deps.sh --runtime  only what building corvane and running
#                                   its tool and demo need
set -euo pipefail

# Building the library and its tool, and the demo's own checks (ffprobe).
runtime_packages=(
  cmake g++ make pkg-config
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libx264-dev libturbojpeg0-dev libsdl2-dev
  # colour conversion (transfer, primaries, matrix, range) of HDR and wide-gamut pictures
  libzimg-dev
  # the sample host's own X11 window
  libx11-dev
  ffmpeg
)
# Everything else scripts/test.sh runs.
test_packages=(
  ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  # Windows 32-bit cross build, and its smoke test: a host built with clang's
  # MSVC target and lld-link, run under wine (wine32 is an i386 package);
  # the DLLs are shipped as a zip
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  clang lld llvm wine wine32 zip unzip
  # the smoke test's media stage: wine's Media Foundation reads MP4 and
  # H.264 through 32-bit GStreamer, and its video renderer draws with GL
  gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386 gstreamer1.0-libav:i386
  libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386
  # fuzzing: libFuzzer and the sanitizer runtimes of clang
  libclang-rt-14-dev
  # tests and benchmarks: fixtures, judges, window tests, comparison
  xvfb xauth ffmpegthumbnailer time
  # benchmark peers inside a host process and drawing in software
  libffmpegthumbnailer-dev mpv
  # benchmark report: plots and profiles
  gnuplot-nox linux-perf
  # library-placement tests: what a host opens
  strace
  # the Debian packages: building them from debian/ and checking them
  debhelper dpkg-dev fakeroot lintian
)

packages=("${runtime_packages[@]}")
case "${1:-}" in
  --runtime) ;;
  "") packages+=("${test_packages[@]}") ;;
  *) echo "usage: install-deps.sh [--runtime]" >&2; exit 2 ;;
esac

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
if printf '%s\n' "${missing[@]}" | grep -qE ':i386$|^wine32$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
