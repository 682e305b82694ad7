#!/usr/bin/env bash
# usage: build-packages.sh [OUT_DIR]
# Builds the Debian packages (libcorvane0, libcorvane-dev, corvane-tools and
# their -dbgsym) from the tree as Debian builds them: debian/ with
# debhelper over the CMake build, dpkg-buildpackage -b -us -uc, then lintian,
# which fails the script on errors. dpkg-buildpackage writes beside its
# source folder, so it runs on a copy of the tree in OUT_DIR (default
# build-deb/, ignored by git): the checkout stays as it was. The packages,
# .changes and .buildinfo end up in OUT_DIR.
#
# Environment: CORVANE_JOBS (build jobs, default nproc); with ccache
# installed the compiler goes through it (CCACHE_DIR as scripts/test.sh
# sets it), paths taken relative to the copy, so a rebuild is quick.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/build-deb}")"
jobs="${CORVANE_JOBS:-$(nproc)}"
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -SVersion)
src="$out/src/corvane-$version"
project_version=$(sed -n 's/^project(corvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ "${version%%-*}" = "$project_version" ] ||
  { echo "build-packages: debian/changelog says $version, CMakeLists.txt $project_version"; exit 1; }

rm -rf "$out/src" "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
mkdir -p "$src"
# The files git knows or would add: no build folders, no editor files.
(cd "$root" && git ls-files -co --exclude-standard -z | tar --null -T - -cf -) | tar -xf - -C "$src"

extra=""
maint="hardening=+all"
if command -v ccache >/dev/null; then
  export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane/ccache}"
  export CCACHE_BASEDIR="$src" CCACHE_NOHASHDIR=true
  extra="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
  # The build folder's path in the compiler's flags would make every copy's
  # compile look new to the cache.
  maint="$maint reproducible=-fixfilepath,-fixdebugpath"
fi
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs nocheck" DEB_BUILD_MAINT_OPTIONS="$maint" \
   DEB_CMAKE_EXTRA_FLAGS="$extra" dpkg-buildpackage -b -us -uc >"$out/build.log" 2>&1) ||
  { tail -n 40 "$out/build.log"; echo "build-packages: dpkg-buildpackage failed (log: $out/build.log)"; exit 1; }
mv "$out/src"/*.deb "$out/src"/*.changes "$out/src"/*.buildinfo "$out/"
rm -rf "$out/src"

changes=$(ls "$out"/corvane_"$version"_*.changes)
# Warnings are shown and listed in the README; errors fail the build.
lintian --fail-on error --pedantic "$changes" 2>&1 | tee "$out/lintian.log" ||
  { echo "build-packages: lintian found errors"; exit 1; }
echo "build-packages: $(cd "$out" && ls *.deb | tr '\n' ' ')in $out"
