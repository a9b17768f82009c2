#!/usr/bin/env bash
# Makes the Debian package of the terminal program:
#   dist/tessary-upgrade_<version>_<arch>.deb (amd64 on a 64-bit PC)
# holding /usr/bin/tessary-upgrade (stripped), its manual page, its bash
# completion, and the README, copyright file and changelog in
# /usr/share/doc/tessary-upgrade. CPack packs what `cmake --install` puts in
# place (cmake/packaging.cmake); dpkg-shlibdeps computes the dependencies.
#
# The build is the release preset's (optimised), in build/deb, with Debian's
# hardening flags (dpkg-buildflags) and without the benchmark programs, so
# build/release stays as the release preset makes it. Needs what
# scripts/setup-debian.sh installs. Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/deb

version=$(sed -n 's/^project(tessary_upgrade VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "make-deb: no version in CMakeLists.txt" >&2; exit 1; }
arch=$(dpkg --print-architecture)

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake --preset release -B "$build" -DTESSARY_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)

name=tessary-upgrade_${version}_$arch.deb
mkdir -p dist
mv "$build/$name" "dist/$name"
echo "dist/$name"
