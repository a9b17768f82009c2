#!/usr/bin/env bash
# Installs what the build needs (Debian 12, as root), builds tessary-upgrade
# and runs it, interactively, on a copy of the sample Palm desktop folder in
# samples/palm, with a fresh scratch folder as its data folder. samples/ itself
# is never changed (the upgrade rewrites the 2.0 page maps it converts).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
cmake --preset release > /dev/null
cmake --build --preset release -j "$(nproc)" --target tessary-upgrade
scratch=$(mktemp -d /tmp/tessary-sample.XXXXXX)
cp -r samples/palm "$scratch/palm"
echo "Palm desktop folder: $scratch/palm   data folder: $scratch/data"
status=0
build/release/tessary-upgrade --palm-dir "$scratch/palm" --data-dir "$scratch/data" || status=$?
echo
echo "The converted libraries are under $scratch/data/tessary:"
find "$scratch/data/tessary" -maxdepth 2 2>/dev/null | sed "s|^$scratch/data/tessary|  tessary|" || true
exit "$status"
