#!/usr/bin/env bash
# Installs the build dependencies, checks the layout of the C++ sources
# (scripts/check-format.sh), then configures, builds and runs every test
# in the normal build and in the sanitizer build, a short run of every fuzz
# target in the fuzz build (scripts/fuzz-long.sh runs them longer), the
# Debian package made, installed, used and purged (scripts/test-package.sh),
# and last the Windows cross builds with their tests under Wine and the
# Windows program end to end (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
scripts/check-format.sh
jobs=$(nproc)
for preset in normal sanitize; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"
scripts/test-package.sh
scripts/test-windows.sh
