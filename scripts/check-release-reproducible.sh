#!/usr/bin/env bash
# Checks that the release archive is the same byte for byte when built again
# from the same sources in another folder: makes it here (dist/), copies the
# project's files as they are in the work tree (not the ignored ones) to a
# fresh folder of another path, makes it there from scratch, and compares the
# two. On a difference, names the entries that differ. Both builds take the
# time of the last commit (SOURCE_DATE_EPOCH).
#
#   scripts/check-release-reproducible.sh [win32|win64]   (default win32)
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-win32}
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
first=$(scripts/make-release.sh "$arch")

scratch=$(mktemp -d /tmp/tessary-release-again.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$scratch"
second=$(cd "$scratch" && scripts/make-release.sh "$arch")

if cmp -s "$first" "$scratch/$second"; then
  echo "check-release-reproducible: $arch: the archive built again in $scratch is the same:" \
       "$(cut -d' ' -f1 <"$first.sha256")"
  exit 0
fi
echo "check-release-reproducible: $arch: the archive built again differs from $first" >&2
python3 - "$first" "$scratch/$second" <<'PY' >&2
import sys, zipfile
a, b = (zipfile.ZipFile(p) for p in sys.argv[1:3])
names = sorted(set(a.namelist()) | set(b.namelist()))
for name in names:
    one = a.read(name) if name in a.namelist() else None
    two = b.read(name) if name in b.namelist() else None
    if one != two:
        print("  differs:", name)
PY
exit 1
