#!/usr/bin/env bash
# Fails when a C++ file of the project is not laid out as .clang-format says,
# and names each such file with the lines clang-format would change.
# With --fix it lays them out instead.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "check-format: clang-format is not installed (scripts/setup-debian.sh --linux installs it)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${files[@]}"
  exit 0
fi
bad=0
for f in "${files[@]}"; do
  if ! "$format" "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - > /tmp/check-format.$$ ; then
    cat /tmp/check-format.$$
    bad=$((bad + 1))
  fi
done
rm -f /tmp/check-format.$$
if [ "$bad" -gt 0 ]; then
  echo "check-format: $bad file(s) differ from .clang-format; run scripts/check-format.sh --fix" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files laid out as .clang-format says"
