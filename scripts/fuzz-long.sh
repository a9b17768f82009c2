#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for SECONDS (default 300)
# each, one after the other. New inputs are kept in build/fuzz/corpus/<target>
# (so later runs go on from there); a failing input lands in
# build/fuzz/artifacts/. Exit status non-zero when any target failed.
#
#   scripts/fuzz-long.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
build=build/fuzz
targets=("$@")
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(find "$build/fuzz" -maxdepth 1 -type f -executable -name 'fuzz_*' -printf '%f\n' | sort)
fi
failed=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  if ! bash fuzz/run-fuzz.sh "$build/fuzz/$t" "$build/fuzz/seeds/$t" "$seconds" "$PWD/$build/artifacts" \
      "$build/corpus/$t"; then
    failed+=("$t")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz-long: failed: ${failed[*]} (inputs in $build/artifacts)"
  exit 1
fi
echo "fuzz-long: ${#targets[@]} targets ran ${seconds}s each, no failure"
