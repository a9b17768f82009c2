#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (run as root).
# The xBase tools are independent readers and writers of the 2.0 tables that
# the table-engine tests compare against. clang with its runtime libraries
# (libFuzzer, the sanitizers) builds the fuzz targets (fuzz/, the fuzz preset).
# MinGW-w64 builds the Windows programs; GoogleTest's sources are built by the
# cross builds; Wine, Xvfb and xdotool run the Windows programs and their tests;
# xwd (x11-apps) and ImageMagick keep screenshots of the Windows dialogs.
# The Debian package is made by CPack with dpkg-shlibdeps (dpkg-dev) and file,
# checked by lintian, and its manual page rendered by man (man-db, groff-base)
# (scripts/make-deb.sh, scripts/test-package.sh).
# clang-format lays out the C++ sources (scripts/check-format.sh).
# With --linux only what the normal Linux build and its tests need is
# installed (scripts/quick-test.sh).
set -euo pipefail
packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev
          libdbd-xbase-perl python3 python3-dbfread python3-dbf clang-format-14)
if [[ "${1:-}" != "--linux" ]]; then
  packages+=(clang libclang-rt-14-dev
             mingw-w64 googletest wine64 wine32:i386 xvfb xdotool x11-apps imagemagick
             dpkg-dev file lintian man-db groff-base)
  # The Windows cross builds run their tests under Wine; the 32-bit program
  # needs the i386 Wine, hence the foreign architecture (wine32:i386 is then
  # missing, so the package lists below are updated before installing).
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi
