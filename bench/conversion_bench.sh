#!/usr/bin/env bash
# The conversion benchmark: runs the real tessary-upgrade (release build) on
# synthetic Palm folders and prints one table: wall time of the conversion;
# the floor, i.e. copying every file the run wrote (the library and the
# backup of the 2.0 tables) with `cp -r` on the same disk, followed by one
# `sync`; their ratio; peak resident memory; and OS calls per page of the
# conversion and per file of `cp -r` (counted with strace, which does not
# depend on the machine's load). Then the growth ratios: twice the pages per
# book, and twice the books, each at the same other size.
#
#   bench/conversion_bench.sh [SIZE ...]
#
# SIZE is one of S M L B G (G: the three growth runs); default: all. The
# scratch folders go under $TMPDIR (default /tmp) and are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh >/dev/null
command -v strace >/dev/null || { apt-get install -y -q strace >/dev/null; }

cmake --preset release >/dev/null 2>&1
cmake --build --preset release -j "$(nproc)" --target tessary-upgrade make-palm-bench >/dev/null 2>&1
tool=$PWD/build/release/tessary-upgrade
make=$PWD/build/release/bench/make-palm-bench

work=$(mktemp -d "${TMPDIR:-/tmp}/tessary-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# name books pages page-bytes
sizes_S="S 10 100 1024"
sizes_M="M 100 500 1024"
sizes_L="L 20 2000 1024"
sizes_B="B 1000 10 1024"
growth="G1 50 200 1024
G2 50 400 1024
G3 100 200 1024"

selected=("$@")
((${#selected[@]})) || selected=(S M L B G)

now() { date +%s.%N; }

# One measured size: prints a table row; sets seconds for the growth ratios.
measure() {
  local name=$1 books=$2 pages=$3 bytes=$4
  local dir=$work/$name
  rm -rf "$dir"
  mkdir -p "$dir"
  "$make" --books "$books" --pages "$pages" --page-bytes "$bytes" "$dir/palm-original"

  # The conversion: a fresh copy of the 2.0 folder each time, since the
  # tool repairs the page maps and writes a backup beside the tables.
  cp -r "$dir/palm-original" "$dir/palm"
  sync
  local start end
  start=$(now)
  /usr/bin/time -f "%M" -o "$dir/rss" "$tool" --palm-dir "$dir/palm" --data-dir "$dir/data" </dev/null >"$dir/out" 2>&1
  end=$(now)
  local convert rss
  convert=$(echo "$end - $start" | bc -l)
  rss=$(tail -n 1 "$dir/rss")

  # The floor: copy what the run wrote, then flush.
  local backup
  backup=$(find "$dir/palm" -maxdepth 3 -type d -name 'backup-*' | head -n 1)
  mkdir -p "$dir/floor"
  sync
  start=$(now)
  cp -r "$dir/data/tessary" "$dir/floor/library"
  if [[ -n "$backup" ]]; then cp -r "$backup" "$dir/floor/backup"; fi
  sync
  end=$(now)
  local floor files
  floor=$(echo "$end - $start" | bc -l)
  files=$(find "$dir/floor" -type f | wc -l)

  # OS calls, counted on second runs of each.
  rm -rf "$dir/palm" "$dir/data" "$dir/floor2"
  cp -r "$dir/palm-original" "$dir/palm"
  strace -c -f -o "$dir/strace-convert" "$tool" --palm-dir "$dir/palm" --data-dir "$dir/data" </dev/null >/dev/null 2>&1
  backup=$(find "$dir/palm" -maxdepth 3 -type d -name 'backup-*' | head -n 1)
  mkdir -p "$dir/floor2"
  strace -c -f -o "$dir/strace-cp" sh -c "cp -r '$dir/data/tessary' '$dir/floor2/library' && cp -r '$backup' '$dir/floor2/backup'"
  local callsConvert callsCp converted
  callsConvert=$(awk '$NF=="total"{print $(NF-2)}' "$dir/strace-convert")
  callsCp=$(awk '$NF=="total"{print $(NF-2)}' "$dir/strace-cp")
  converted=$(find "$dir/data/tessary" -name '[0-9][0-9][0-9][0-9][0-9].txt' | wc -l)

  printf '| %s | %d × %d | %d | %.2f s | %.2f s | %.2f | %d MiB | %.1f | %.1f |\n' \
    "$name" "$books" "$pages" "$converted" "$convert" "$floor" "$(echo "$convert / $floor" | bc -l)" \
    $((rss / 1024)) "$(echo "$callsConvert / $converted" | bc -l)" "$(echo "$callsCp / $files" | bc -l)"
  seconds=$convert
  rm -rf "$dir"
}

command -v bc >/dev/null || apt-get install -y -q bc >/dev/null

echo "| Size | Books × pages | Pages converted | Conversion | Floor (cp -r + sync) | Ratio | Peak memory | OS calls per page | cp -r calls per file |"
echo "|---|---|---|---|---|---|---|---|---|"
declare -A grown
for size in "${selected[@]}"; do
  case $size in
    S) measure $sizes_S ;;
    M) measure $sizes_M ;;
    L) measure $sizes_L ;;
    B) measure $sizes_B ;;
    G)
      while read -r line; do
        # shellcheck disable=SC2086
        measure $line
        grown[${line%% *}]=$seconds
      done <<<"$growth"
      ;;
    *) echo "unknown size $size (S M L B G)" >&2; exit 2 ;;
  esac
done
if [[ -n "${grown[G1]:-}" ]]; then
  printf '\nGrowth: 2 × pages per book (G2/G1) %.2f; 2 × books (G3/G1) %.2f\n' \
    "$(echo "${grown[G2]} / ${grown[G1]}" | bc -l)" "$(echo "${grown[G3]} / ${grown[G1]}" | bc -l)"
fi
