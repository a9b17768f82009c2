#!/usr/bin/env bash
# The Windows console program end to end under Wine, against the Linux program
# on the same input: the survey of the samples (as text and as JSON), and on
# a copy of the samples with a memo file cut short, the survey of a salvage
# command and the salvage run itself: exit status, what is printed, the
# libraries, datasource.ini files and reports written, and the 2.0 folders
# afterwards (the damaged book's files as they were). Masked are only what
# must differ: the folders each program was given, path separators, "\r"
# before the console's line ends, the times and GUIDs every run makes afresh.
#
# Arguments: WINE EXE LINUX_PROGRAM SAMPLES ARTIFACTS [HOLD]
#   WINE           the Wine loader for EXE (/usr/bin/wine for 32-bit programs,
#                  /usr/lib/wine/wine64 for 64-bit ones)
#   EXE            tessary-upgrade-console.exe
#   LINUX_PROGRAM  the Linux tessary-upgrade
#   SAMPLES        the samples folder (its palm folder is copied, never changed)
#   ARTIFACTS      where both programs' outputs and their differences are kept
#   HOLD           hold-file.exe (tests/support/hold_file.cpp), which holds
#                  files without sharing as another program may; without it
#                  the conversions with files held are skipped
# Wine gets a fresh prefix of its own in a scratch folder, removed at the end
# with its server.
set -uo pipefail

wine=$1
exe=$2
linux_program=$3
samples=$4
artifacts=$5
hold=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
started=$SECONDS

work=$(mktemp -d /tmp/tessary-console-test.XXXXXX)
export WINEPREFIX=$work/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=$(dirname "$(readlink -f "$wine")")/wineserver
[[ -x $wineserver ]] || wineserver=wineserver
cleanup() {
  "$wineserver" -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
note() { echo "[$((SECONDS - started))s] $*"; }
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
tree_sum() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 md5sum); }

mkdir -p "$artifacts"
rm -f "$artifacts"/*.txt "$artifacts"/*.diff "$artifacts"/*.status
note "making the Wine prefix"
"$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w
cp "$exe" "$work/tessary-upgrade-console.exe"

# masked FILE FOLDER NAME [FOLDER NAME]...: FILE with every "\" (and JSON's
# "\\") made "/", then each FOLDER (its "\" made "/" too) replaced by <NAME>,
# "\r" before a line end dropped and the stamps every run makes afresh masked.
masked() {
  python3 - "$@" <<'PY'
import re, sys
text = open(sys.argv[1], "rb").read().decode("latin-1")
pairs = sys.argv[2:]
def slashes(t):
    return t.replace("\\\\", "/").replace("\\", "/")
text = slashes(text).replace("\r\n", "\n")
for folder, name in zip(pairs[0::2], pairs[1::2]):
    text = text.replace(slashes(folder), "<%s>" % name)
text = re.sub(r"backup-\d{8}-\d{6}", "backup-<stamp>", text)
text = re.sub(r"(?m)^Date:( +)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$", r"Date:\1<date>", text)
sys.stdout.write(text)
PY
}

# compare WHAT LINUX_FILE WINDOWS_FILE: the two (already masked) must match.
compare() {
  local what=$1 slug=${1// /-}
  if ! diff -u "$2" "$3" >"$artifacts/$slug.diff"; then
    fail "$what: the Windows and Linux outputs differ (see $artifacts/$slug.diff)"
    head -40 "$artifacts/$slug.diff"
  fi
}

# run SIDE NAME ARGS...: the program of SIDE (linux or windows) with ARGS,
# its output masked into ARTIFACTS/NAME-SIDE.txt, its exit status in
# ARTIFACTS/NAME-SIDE.status. Folders below $work/SIDE are passed to the
# Windows program as Z: paths and masked as <work>.
run() {
  local side=$1 name=$2
  shift 2
  local status
  if [[ $side == linux ]]; then
    "$linux_program" "$@" </dev/null >"$work/raw" 2>&1
    status=$?
    masked "$work/raw" "$work/linux" work >"$artifacts/$name-linux.txt"
  else
    local args=() arg
    for arg in "$@"; do
      if [[ $arg == "$work"/* ]]; then arg=$(windows_path "$arg"); fi
      args+=("$arg")
    done
    "$wine" "$work/tessary-upgrade-console.exe" "${args[@]}" </dev/null >"$work/raw" 2>&1
    status=$?
    masked "$work/raw" "$(windows_path "$work/windows")" work >"$artifacts/$name-windows.txt"
  fi
  echo "$status" >"$artifacts/$name-$side.status"
}

# both NAME EXPECTED_STATUS ARGS...: runs both programs on their own copies
# (ARGS name them with @ for $work/SIDE) and compares status and output.
both() {
  local name=$1 expected=$2 side
  shift 2
  for side in linux windows; do
    run "$side" "$name" "${@/#@/$work/$side}"
    local status
    status=$(cat "$artifacts/$name-$side.status")
    [[ $status == "$expected" ]] || fail "$name: the $side program's exit status $status, not $expected"
  done
  compare "$name" "$artifacts/$name-linux.txt" "$artifacts/$name-windows.txt"
}

for side in linux windows; do
  mkdir -p "$work/$side"
  cp -r "$samples/palm" "$work/$side/palm"
  cp -r "$samples/palm" "$work/$side/damaged"
  truncate -s -30000 "$work/$side/damaged/Alice Baker/tessary/ty-pcBook2.dbt"
done
dbt_before=$(md5sum <"$work/linux/damaged/Alice Baker/tessary/ty-pcBook2.dbt")

note "the survey of the samples"
both survey 0 --survey --palm-dir @/palm
both survey-json 0 --survey --json --palm-dir @/palm
grep -q '^Palm user "Bob Smith", 2.0 data in <work>/palm/Bob Smith/tessary$' "$artifacts/survey-windows.txt" ||
  fail "survey: Bob Smith's data not listed"
for side in linux windows; do
  [[ $(tree_sum "$work/$side/palm") == $(tree_sum "$samples/palm") ]] || fail "survey: the $side program changed the samples"
done

# A Palm folder given with "/" is named in the messages with "\" alone (the
# comparisons above mask separators, so they cannot see this).
note "the Palm folder in the messages, given with /"
mkdir -p "$work/windows/no-users"
while IFS='|' read -r folder expected_status said; do
  "$wine" "$work/tessary-upgrade-console.exe" --survey --palm-dir "Z:$work/windows/$folder" </dev/null >"$work/raw" 2>&1
  status=$?
  [[ $status == "$expected_status" ]] || fail "palm folder $folder: exit status $status, not $expected_status"
  expected="tessary-upgrade-console: $said $(windows_path "$work/windows/$folder")"
  tr -d '\r' <"$work/raw" | grep -qF "$expected " ||
    fail "palm folder $folder: no line starting \"$expected \" in: $(cat "$work/raw")"
done <<'CASES'
no-such-folder|1|the Palm desktop folder
no-users|0|no Palm users in
CASES

# No Palm users: the conversion says so (not a 2.0 folder made of an empty
# user folder) and makes nothing in the data folder, not even a lock file.
note "a conversion without Palm users"
"$wine" "$work/tessary-upgrade-console.exe" --palm-dir "$(windows_path "$work/windows/no-users")" \
  --data-dir "$(windows_path "$work/windows/no-users-data")" </dev/null >"$work/raw" 2>&1
status=$?
[[ $status == 1 ]] || fail "no users: exit status $status, not 1"
grep -qF "(Error:12)There was a problem reading your 2.0 data: no Palm user was found" "$work/raw" ||
  fail "no users: no message that no Palm user was found in: $(cat "$work/raw")"
[[ ! -e $work/windows/no-users-data ]] || fail "no users: something was made: $(find "$work/windows/no-users-data")"

# The usage names the folders with the system's separator.
"$wine" "$work/tessary-upgrade-console.exe" --help </dev/null >"$work/raw" 2>&1
grep -qF 'DIR\tessary\<Palm user>\My Collection' "$work/raw" || fail "--help: the library folder not shown with \\"
grep -qF '<2.0 folder>\backup-YYYYMMDD-HHMMSS' "$work/raw" || fail "--help: the backup folder not shown with \\"

note "the survey of a salvage command, then the salvage run"
both salvage-survey 0 --survey --palm-dir @/damaged --data-dir @/data --all-users --salvage
grep -q '^    book "ty-pcBook2", page 12 "Long Notes": cut short, 31440 bytes recovered; ' \
  "$artifacts/salvage-survey-windows.txt" || fail "salvage survey: the damaged page not listed"
both salvage 3 --palm-dir @/damaged --data-dir @/data --all-users --salvage
grep -q "; damaged in the 2.0 data and not converted whole: 1 page cut short; report: " \
  "$artifacts/salvage-windows.txt" || fail "salvage: the summary does not count the damaged page"

# The libraries and datasource.ini files, listed with their stamps masked.
windows_data=$(windows_path "$work/windows/data")
python3 "$here/library_listing.py" "$work/windows/data/tessary" "$windows_data" >"$artifacts/library-windows.txt"
python3 "$here/library_listing.py" "$work/linux/data/tessary" "$work/linux/data" >"$artifacts/library-linux.txt"
files=$(grep -c '^==== ' "$artifacts/library-windows.txt")
note "comparing $files library files"
compare "salvage library" "$artifacts/library-linux.txt" "$artifacts/library-windows.txt"
[[ $files -ge 30 ]] || fail "salvage: only $files library files written"
for user in "Alice Baker" "Bob Smith"; do
  masked "$work/linux/data/tessary/$user/upgrade-report.txt" "$work/linux" work >"$artifacts/report-$user-linux.txt"
  masked "$work/windows/data/tessary/$user/upgrade-report.txt" "$(windows_path "$work/windows")" work \
    >"$artifacts/report-$user-windows.txt"
  compare "report $user" "$artifacts/report-$user-linux.txt" "$artifacts/report-$user-windows.txt"
done

# The 2.0 folders afterwards (intact books repaired, backups taken, the
# damaged book as it was), file by file, the backup folders' stamps masked.
# A backup's marker names the run that made it, which differs each run: its
# text is compared with the run's id masked.
for side in linux windows; do
  tree_sum "$work/$side/damaged" | grep -v '/upgrade-backup\.txt$' |
    sed -E 's/backup-[0-9]{8}-[0-9]{6}/backup-<stamp>/' >"$artifacts/palm-after-$side.txt"
  find "$work/$side/damaged" -name upgrade-backup.txt -print0 | sort -z | xargs -0 cat |
    sed -E 's/^run [0-9]+-[0-9]+/run <id>/' >>"$artifacts/palm-after-$side.txt"
done
compare "salvage 2.0 folders" "$artifacts/palm-after-linux.txt" "$artifacts/palm-after-windows.txt"
[[ $dbt_before == $(md5sum <"$work/windows/damaged/Alice Baker/tessary/ty-pcBook2.dbt") ]] ||
  fail "salvage: the Windows program changed the damaged memo file"

# Files named outside the ANSI code page (UTF-16 names Windows keeps), in the
# 2.0 folder and in the user's 3.0 folder: the conversion finishes, and the
# files are as they were.
note "files named outside the ANSI code page"
utf16=$work/windows/utf16
cp -r "$samples/palm" "$utf16-palm"
mkdir -p "$utf16-data/tessary/Bob Smith"
printf 'memo\n' >"$utf16-palm/Bob Smith/tessary/メモ.txt"
printf 'note\n' >"$utf16-data/tessary/Bob Smith/ノート.txt"
"$wine" "$work/tessary-upgrade-console.exe" --palm-dir "$(windows_path "$utf16-palm")" \
  --data-dir "$(windows_path "$utf16-data")" --user "Bob Smith" </dev/null >"$work/raw" 2>&1
status=$?
[[ $status == 0 ]] || fail "utf-16 names: exit status $status, not 0: $(tail -5 "$work/raw")"
[[ -f "$utf16-data/tessary/Bob Smith/datasource.ini" ]] || fail "utf-16 names: the library is not registered"
[[ $(cat "$utf16-palm/Bob Smith/tessary/メモ.txt") == memo && $(cat "$utf16-data/tessary/Bob Smith/ノート.txt") == note ]] ||
  fail "utf-16 names: a file of the person's changed"

# Files another program holds for a second without sharing (a scanner, a
# backup agent, an editor): at the start, when the copy reaches a book (held
# as soon as the new library's folder appears) and when the old library is
# moved aside: every conversion finishes, as the opens, the flush and the
# renames are tried again while the file is held.
if [[ -n $hold ]]; then
  note "files held for a second by another program"
  cp "$hold" "$work/hold-file.exe"
  held_palm=$work/windows/held-palm
  held_data=$work/windows/held-data
  cp -r "$samples/palm" "$held_palm"
  tables=$held_palm/Bob\ Smith/tessary
  root=$held_data/tessary/Bob\ Smith
  # held_run WHAT WAIT_FOR FILE... : the conversion of Bob Smith's data
  # (replacing the library after the first) while hold-file holds FILE...
  # from the moment WAIT_FOR appears ("-": from before the program starts).
  held_run() {
    local what=$1 wait_for=$2 args=() file
    shift 2
    [[ $wait_for == - ]] || wait_for=$(windows_path "$wait_for")
    for file in "$@"; do args+=("$(windows_path "$file")"); done
    rm -f "$work/held"
    "$wine" "$work/hold-file.exe" "$wait_for" 1000 "${args[@]}" >"$work/held" 2>&1 &
    local holder=$!
    if [[ $wait_for == - ]]; then
      for _ in $(seq 100); do
        grep -q held "$work/held" 2>/dev/null && break
        sleep 0.1
      done
    fi
    "$wine" "$work/tessary-upgrade-console.exe" --palm-dir "$(windows_path "$held_palm")" \
      --data-dir "$(windows_path "$held_data")" --user "Bob Smith" --overwrite </dev/null >"$work/raw" 2>&1
    local status=$?
    # A step the conversion passed before hold-file saw it is said, not
    # failed: whether a given moment is caught depends on Wine's timing.
    wait "$holder" || note "NOTICE: held files, $what: nothing held: $(tr -d '\r' <"$work/held")"
    [[ $status == 0 ]] || fail "held files, $what: exit status $status, not 0: $(tr -d '\r' <"$work/raw" | tail -5)"
  }
  held_run "at the start" - "$tables/Contents.dbf" "$tables/ty-pcBook1.dbf"
  [[ -f $root/datasource.ini ]] || fail "held files: the library is not registered"
  held_run "datasource.ini at the start" - "$root/datasource.ini" "$tables/ty-pcBook3.dbf"
  held_run "when the copy reaches the books" "$root/My Collection.upgrading/My Collection" \
    "$tables/ty-pcBook1.dbf" "$tables/ty-pcBook3.dbf" "$tables/ty-pcBook3.dbt"
  held_run "when the old library is moved aside" "$root/My Collection.replaced" "$root/datasource.ini"
  [[ $(tree_sum "$held_palm/Alice Baker") == $(tree_sum "$samples/palm/Alice Baker") ]] ||
    fail "held files: another user's data changed"
fi

note "done"
if ((failures)); then
  echo "windows_console_test: $failures failed"
  exit 1
fi
echo "windows_console_test: all passed"
