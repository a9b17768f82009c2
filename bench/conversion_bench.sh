#!/usr/bin/env bash
# The conversion benchmark: runs the real tessary-upgrade (release build) on
# synthetic Palm folders and prints one table: wall time of the conversion;
# the floor, i.e. copying every file the run wrote (the library and the
# backup of the 2.0 tables) with `cp -r` on the same disk, followed by one
# `sync`; their ratio; user CPU per page; peak resident memory; OS calls per
# page, flushes (fsync, fdatasync, syncfs) and table opens per book of the
# conversion (counted with strace, which does not depend on the machine's
# load), and `cp -r`'s calls per file. Then the growth ratios: twice the
# pages per book, and twice the books, each at the same other size.
#
#   bench/conversion_bench.sh [--baseline PROGRAM] [SIZE ...]
#
# With --baseline, PROGRAM (for example a tessary-upgrade built from an
# earlier commit) runs on the same folders in the same run, right after this
# tree's program: each size prints a row for both and a row of their ratios
# (this tree / baseline), and the growth ratios are given for both.
#
# SIZE is one of S M L B XL G (G: the growth runs G1-G3 and X1 beside XL);
# default: all. The scratch folders go under $TMPDIR (default /tmp) and are
# removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

baseline=
if [[ ${1:-} == --baseline ]]; then
  baseline=$(realpath "${2:?--baseline needs a program}")
  [[ -x $baseline ]] || { echo "not a program: $baseline" >&2; exit 2; }
  shift 2
fi

# The packages it needs (cmake, a compiler, strace, bc) come from the setup
# script, which is run only when one is missing.
for need in cmake c++ strace bc; do
  command -v "$need" >/dev/null || { scripts/setup-debian.sh >/dev/null; break; }
done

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
sizes_XL="XL 2000 50 1024"
growth="G1 50 200 1024
G2 50 400 1024
G3 100 200 1024
X1 1000 50 1024"

selected=("$@")
((${#selected[@]})) || selected=(S M L B XL G)

now() { date +%s.%N; }
ratio() { echo "$1 / $2" | bc -l; }

# Runs one program on a fresh copy of the size's 2.0 folder; sets the globals
# wall, user (seconds), rss (KiB), pages, calls, flushes, opens. The trace
# run comes second, on another fresh copy, so the timed run is not slowed.
declare wall user rss pages calls flushes opens
run() {
  local program=$1 dir=$2 tag=$3
  rm -rf "$dir/palm" "$dir/data-$tag"
  cp -r "$dir/palm-original" "$dir/palm"
  sync
  local start end
  start=$(now)
  /usr/bin/time -f "%U %M" -o "$dir/time" "$program" --palm-dir "$dir/palm" --data-dir "$dir/data-$tag" \
    </dev/null >"$dir/out" 2>&1
  end=$(now)
  wall=$(echo "$end - $start" | bc -l)
  read -r user rss <"$dir/time"
  pages=$(find "$dir/data-$tag/tessary" -name '[0-9][0-9][0-9][0-9][0-9].txt' | wc -l)
  if [[ $tag == new ]]; then
    backup=$(find "$dir/palm" -maxdepth 3 -type d -name 'backup-*' | head -n 1)
    if [[ -n $backup ]]; then mv "$backup" "$dir/backup"; fi
  fi

  rm -rf "$dir/palm" "$dir/data-trace"
  cp -r "$dir/palm-original" "$dir/palm"
  strace -f -o "$dir/trace" "$program" --palm-dir "$dir/palm" --data-dir "$dir/data-trace" </dev/null >/dev/null 2>&1
  # One line per call: "PID name(...", a call split by another thread's
  # resumes as "<... name resumed>", which is not counted again.
  calls=$(awk '$2 ~ /^[a-z_0-9]+\(/' "$dir/trace" | wc -l)
  flushes=$(awk '$2 ~ /^(fsync|fdatasync|syncfs)\(/' "$dir/trace" | wc -l)
  # Table opens: the table engine opens a book's table read-write; the
  # backup's copy reads it read-only, which is not a table open.
  opens=$(grep -E 'open(at)?\(.*/ty-pc[^/"]*\.dbf", O_RDWR' "$dir/trace" | grep -vc '/backup-' || true)
  rm -rf "$dir/trace" "$dir/data-trace" "$dir/palm"
}

row() {
  local name=$1 books=$2 bookPages=$3 label=$4 floor=$5
  printf '| %s | %d × %d | %s | %d | %.2f s | %.2f s | %.2f | %.1f µs | %d MiB | %.1f | %d | %.1f |\n' \
    "$name" "$books" "$bookPages" "$label" "$pages" "$wall" "$floor" "$(ratio "$wall" "$floor")" \
    "$(echo "$user * 1000000 / $pages" | bc -l)" $((rss / 1024)) "$(ratio "$calls" "$pages")" "$flushes" \
    "$(ratio "$opens" "$books")"
}

# One measured size: prints its rows; records the wall and user times of
# both programs for the growth ratios.
declare -A wallOf userOf
measure() {
  local name=$1 books=$2 bookPages=$3 bytes=$4
  local dir=$work/$name
  rm -rf "$dir"
  mkdir -p "$dir"
  "$make" --books "$books" --pages "$bookPages" --page-bytes "$bytes" "$dir/palm-original"

  run "$tool" "$dir" new
  local newWall=$wall newUser=$user newRss=$rss newPages=$pages newCalls=$calls newFlushes=$flushes newOpens=$opens

  # The floor: copy what the run wrote, then flush.
  mkdir -p "$dir/floor"
  sync
  local start end floor
  start=$(now)
  cp -r "$dir/data-new/tessary" "$dir/floor/library"
  if [[ -d $dir/backup ]]; then cp -r "$dir/backup" "$dir/floor/backup"; fi
  sync
  end=$(now)
  floor=$(echo "$end - $start" | bc -l)
  local files
  files=$(find "$dir/floor" -type f | wc -l)
  rm -rf "$dir/floor2"
  mkdir -p "$dir/floor2"
  strace -c -f -o "$dir/strace-cp" sh -c "cp -r '$dir/data-new/tessary' '$dir/floor2/library' &&
    { [ ! -d '$dir/backup' ] || cp -r '$dir/backup' '$dir/floor2/backup'; }"
  cpCalls=$(awk '$NF=="total"{print $(NF-2)}' "$dir/strace-cp")
  rm -rf "$dir/floor" "$dir/floor2"
  cpPerFile=$(ratio "$cpCalls" "$files")

  row "$name" "$books" "$bookPages" "this tree" "$floor"
  wallOf[$name.new]=$newWall
  userOf[$name.new]=$newUser
  if [[ -n $baseline ]]; then
    run "$baseline" "$dir" base
    # The pages carry the time and a random file id, so the libraries are
    # compared by their page files' names and sizes (the golden tests compare
    # bytes, with a fixed clock).
    if ! diff -q <(cd "$dir/data-new/tessary" && find . -name '[0-9][0-9][0-9][0-9][0-9].txt' -printf '%P %s\n' | sort) \
      <(cd "$dir/data-base/tessary" && find . -name '[0-9][0-9][0-9][0-9][0-9].txt' -printf '%P %s\n' | sort) >/dev/null; then
      echo "$name: the two programs wrote libraries with different files or sizes" >&2
    fi
    row "$name" "$books" "$bookPages" "baseline" "$floor"
    wallOf[$name.base]=$wall
    userOf[$name.base]=$user
    printf '| %s | | this tree / baseline | | %.2f | | | %.2f | %.2f | %.2f | %d / %d | %.2f |\n' \
      "$name" "$(ratio "$newWall" "$wall")" "$(ratio "$newUser" "$user")" "$(ratio "$newRss" "$rss")" \
      "$(ratio "$newCalls" "$calls")" "$newFlushes" "$flushes" "$(ratio "$newOpens" "$((opens > 0 ? opens : 1))")"
  fi
  echo "|   | cp -r: $(printf '%.1f' "$cpPerFile") calls per file | | | | | | | | | | |"
  rm -rf "$dir"
}

growthLine() {
  local label=$1 key=$2
  local -n of=$3
  [[ -n ${of[G1.$key]:-} && -n ${of[G2.$key]:-} && -n ${of[G3.$key]:-} ]] || return 0
  printf '%s: 2 × pages per book (G2/G1) %.2f; 2 × books (G3/G1) %.2f' "$label" \
    "$(ratio "${of[G2.$key]}" "${of[G1.$key]}")" "$(ratio "${of[G3.$key]}" "${of[G1.$key]}")"
  if [[ -n ${of[XL.$key]:-} && -n ${of[X1.$key]:-} ]]; then
    printf '; 2 × books of 50 pages (XL/X1) %.2f' "$(ratio "${of[XL.$key]}" "${of[X1.$key]}")"
  fi
  printf '\n'
}

echo "| Size | Books × pages | Program | Pages converted | Conversion | Floor (cp -r + sync) | Ratio | User CPU per page | Peak memory | OS calls per page | Flushes | Table opens per book |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for size in "${selected[@]}"; do
  case $size in
    S) measure $sizes_S ;;
    M) measure $sizes_M ;;
    L) measure $sizes_L ;;
    B) measure $sizes_B ;;
    XL) measure $sizes_XL ;;
    G)
      while read -r line; do
        # shellcheck disable=SC2086
        measure $line
      done <<<"$growth"
      ;;
    *) echo "unknown size $size (S M L B XL G)" >&2; exit 2 ;;
  esac
done
echo
growthLine "Growth of the wall time, this tree" new wallOf
growthLine "Growth of the user CPU, this tree" new userOf
if [[ -n $baseline ]]; then
  growthLine "Growth of the wall time, baseline" base wallOf
  growthLine "Growth of the user CPU, baseline" base userOf
fi
