#!/usr/bin/env bash
# The edit-test loop: builds the normal preset (build/normal) and runs its
# tests except the long ones (test preset "quick": no fault sweep, no kill
# test; the sanitizer, fuzz and Windows builds are scripts/test.sh's). Installs
# the Linux build's packages first when one is missing (that needs root).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh --linux
jobs=$(nproc)
cmake --preset normal > /dev/null
cmake --build --preset normal -j "$jobs"
ctest --preset quick -j "$jobs"
