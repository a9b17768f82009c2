#!/usr/bin/env bash
# The Windows program end to end under Wine, on a virtual display, as it is
# shipped: the programs are unpacked from the release archive (whose SHA-256
# is checked first). The stand-in INSTAIDE.dll names the two sample Palm users
# (not in name order), the dialogs and message boxes are answered with
# simulated keys, and the libraries and datasource.ini files it writes under
# %APPDATA% are compared with what the Linux program writes for the same
# input. A larger generated folder is converted so that the progress window
# can be seen copying. Screenshots of the dialogs and boxes are kept in the
# artifacts folder: they are evidence, not checks, so a picture that cannot
# be taken is noted and never fails the run.
#
# Arguments: WINE ARCHIVE INSTAIDE_DLL LINUX_PROGRAM SAMPLES ARTIFACTS MAKE_PALM_BENCH
#   WINE             the Wine loader for the archive's programs (/usr/bin/wine
#                    for 32-bit programs, /usr/lib/wine/wine64 for 64-bit ones)
#   ARCHIVE          the release archive (scripts/make-release.sh), with its
#                    .sha256 file beside it
#   INSTAIDE_DLL     the stand-in library, built for the same architecture
#   LINUX_PROGRAM    the Linux tessary-upgrade
#   SAMPLES          the samples folder (its palm folder is copied, never changed)
#   ARTIFACTS        where the screenshots and the two outputs are kept
#   MAKE_PALM_BENCH  the Linux make-palm-bench, which writes the larger folder
# Needs Xvfb, xdotool, xwd and ImageMagick's convert. Wine gets a fresh prefix
# of its own in a scratch folder, removed at the end with its server.
set -uo pipefail

if [[ -z "${TESSARY_GUI_TEST_DISPLAY:-}" ]]; then
  # Xvfb has no window manager; Wine draws the title bars itself on its
  # virtual desktop (set up below).
  exec xvfb-run -a -s "-screen 0 1024x768x24" env TESSARY_GUI_TEST_DISPLAY=1 bash "$0" "$@"
fi

wine=$1
archive=$2
dll=$3
linux_program=$4
samples=$5
artifacts=$6
make_palm_bench=$7
here=$(cd "$(dirname "$0")" && pwd)
started=$SECONDS

work=$(mktemp -d /tmp/tessary-gui-test.XXXXXX)
export WINEPREFIX=$work/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=$(dirname "$(readlink -f "$wine")")/wineserver
[[ -x $wineserver ]] || wineserver=wineserver
program_pid=
cleanup() {
  if [[ -n $program_pid ]]; then kill "$program_pid" 2>/dev/null; fi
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

mkdir -p "$artifacts"
rm -f "$artifacts"/*.png

# ---- Windows: a fresh prefix with a virtual desktop, the program folder.
note "making the Wine prefix"
"$wine" wineboot -i >/dev/null 2>&1
for key in 'HKCU\Software\Wine\Explorer /v Desktop /d Default' \
           'HKCU\Software\Wine\Explorer\Desktops /v Default /d 800x600'; do
  # shellcheck disable=SC2086
  "$wine" reg add $key /f >/dev/null 2>&1 || fail "reg add $key"
done
"$wineserver" -w
wine_user=$(ls "$WINEPREFIX/drive_c/users" | grep -vx Public | head -1)
appdata_unix=$WINEPREFIX/drive_c/users/$wine_user/AppData/Roaming
appdata_windows="C:\\users\\$wine_user\\AppData\\Roaming"

cp -r "$samples/palm" "$work/palm-windows"
cp -r "$samples/palm" "$work/palm-linux"

# ---- The program folder: what the release archive holds, unpacked.
note "unpacking $(basename "$archive")"
(cd "$(dirname "$archive")" && sha256sum --quiet -c "$(basename "$archive").sha256") ||
  fail "the archive does not match its SHA-256 file"
mkdir -p "$work/program"
python3 - "$archive" "$work/program" <<'PY' || fail "the archive cannot be unpacked"
import sys, zipfile
zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])
PY
for f in tessary-upgrade.exe tessary-upgrade-console.exe README.txt licences/mingw-w64-runtime.txt licences/gcc-runtime-libraries.txt; do
  [[ -s $work/program/$f ]] || fail "the archive holds no $f"
done
# The read-me is for Windows: every line ends with CR LF.
if [[ -f $work/program/README.txt ]] && grep -q $'[^\r]$' "$work/program/README.txt"; then
  fail "README.txt has a line without CR LF"
fi
# The licences: in CR LF with a byte order mark (Notepad reads them as UTF-8),
# with the licence texts their copyright files name.
for f in "$work"/program/licences/*.txt; do
  [[ $(head -c 3 "$f" | od -An -tx1 | tr -d ' ') == efbbbf ]] || fail "$(basename "$f") has no byte order mark"
  if grep -q $'[^\r]$' "$f"; then fail "$(basename "$f") has a line without CR LF"; fi
done
for f in GPL-3 LGPL-2.1; do
  [[ -s $work/program/licences/$f.txt ]] || fail "the archive holds no licence text $f"
done
# Each program carries its icon, version and manifest, the version the
# archive's name gives.
version=$(basename "$archive" | sed -n 's/^tessary-upgrade-\([0-9.]*\)-.*/\1/p')
for f in tessary-upgrade.exe tessary-upgrade-console.exe; do
  resources=$(python3 "$here/pe_resources.py" "$work/program/$f") || fail "$f is no Windows program"
  for kind in 14 16 24; do
    grep -q "^types:.* $kind\b" <<<"$resources" || fail "$f has no resource of type $kind (14 icon, 16 version, 24 manifest)"
  done
  grep -qx "version: $version.0" <<<"$resources" || fail "$f does not carry version $version: $resources"
done
cp "$dll" "$work/program/INSTAIDE.dll"
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
# Bob before Alice: the list must keep this order, and its first row is Bob.
printf 'Bob Smith\t%s\r\nAlice Baker\t%s\r\n' "$(windows_path "$work/palm-windows/Bob Smith")" \
  "$(windows_path "$work/palm-windows/Alice Baker")" >"$work/program/instaide-users.txt"

start_program() {
  (cd "$work/program" && exec "$wine" tessary-upgrade.exe) &
  program_pid=$!
}
# Waits for the program to end; its exit status in $program_status.
end_program() {
  local waited=0
  while kill -0 "$program_pid" 2>/dev/null && ((waited < 600)); do
    sleep 0.1
    waited=$((waited + 1))
  done
  if kill -0 "$program_pid" 2>/dev/null; then
    fail "the program did not end by itself"
    kill "$program_pid"
  fi
  wait "$program_pid"
  program_status=$?
  program_pid=
}
# The regular expression that matches exactly the title $1.
title_regex() { printf '^%s$' "$(printf '%s' "$1" | sed 's/[][\.*^$?+(){}|]/\\&/g')"; }
# The visible window whose title is exactly $1, waiting up to 60 s; empty
# when none came (a screenshot of the screen is kept then).
find_window() {
  local id tries
  for ((tries = 0; tries < 600; tries++)); do
    id=$(xdotool search --onlyvisible --name "$(title_regex "$1")" 2>/dev/null | head -1)
    if [[ -n $id ]]; then
      echo "$id"
      return
    fi
    if [[ -n $program_pid ]] && ! kill -0 "$program_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  shot missing-window
}
# shot NAME [TITLE]: a screenshot of the screen as NAME.png, taken only while
# the window titled TITLE (when given) is up, tried three times. A picture is
# evidence, not a check: one that cannot be taken is noted, never a failure.
shots_taken=()
shot() {
  local name=$1 title=${2:-} try
  for try in 1 2 3; do
    if [[ -n $title ]] && [[ -z $(xdotool search --onlyvisible --name "$(title_regex "$title")" 2>/dev/null) ]]; then
      break
    fi
    if xwd -root -silent 2>/dev/null | convert xwd:- "$artifacts/$name.png" 2>/dev/null; then
      shots_taken+=("$name")
      return 0
    fi
    sleep 0.2
  done
  rm -f "$artifacts/$name.png"
  note "no screenshot $name${title:+ (the window \"$title\" was not up)}"
  return 0
}
# answer TITLE SCREENSHOT KEY...: waits for the window, keeps a screenshot,
# then types the keys into it.
# Gives the window the keyboard focus. A window that is not yet viewable
# refuses it (an X error, and the keys would go to another window), so the
# focus is asked for again until the window holds it, for a few seconds.
focus_window() {
  local id=$1 try
  for try in 1 2 3 4 5 6; do
    xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id" 2>/dev/null || true
    [[ $(xdotool getwindowfocus 2>/dev/null) == "$id" ]] && return 0
    sleep 0.5
  done
  note "the window $id did not take the focus; the keys go to the window that has it"
}

answer() {
  local title=$1 name=$2
  shift 2
  local id
  id=$(find_window "$title")
  if [[ -z $id ]]; then
    fail "no window \"$title\""
    return 1
  fi
  # Let it paint before the picture is taken.
  sleep 0.3
  [[ -n $name ]] && shot "$name" "$title"
  focus_window "$id"
  xdotool key --delay 100 "$@"
  note "answered \"$title\" with $*"
}

# ---- Run 1: both users, as the Linux run below. The first row of the list
# is Bob, the second Alice, as the library gives them.
note "run 1: both users"
start_program
answer "Please choose a Palm user" choose-user Return
answer "Conversion summary" summary-bob Return
# The row chosen is the user converted: Bob's library, and Alice's not yet.
[[ -f $appdata_unix/tessary/Bob\ Smith/My\ Collection/Library.txt ]] || fail "run 1: row 1 did not convert Bob Smith"
[[ ! -e $appdata_unix/tessary/Alice\ Baker ]] || fail "run 1: row 1 converted Alice Baker"
answer "Finished current user" finished-current-user y
answer "Please choose a Palm user" "" Down Return
answer "Conversion summary" "" Return
answer "Finished current user" "" n
end_program
[[ $program_status -eq 0 ]] || fail "run 1: exit status $program_status, expected 0"
[[ -f $appdata_unix/tessary/Alice\ Baker/My\ Collection/Library.txt ]] || fail "run 1: row 2 did not convert Alice Baker"

# ---- The Linux program on the same input, answered through its terminal.
note "the Linux program"
printf '1\ny\n2\nn\n' | "$linux_program" --palm-dir "$work/palm-linux" --data-dir "$work/linux-data" \
  >"$artifacts/linux-run.txt" 2>&1 || fail "the Linux program: exit status $?"

# ---- Compare. normalise ROOT DATAFOLDER lists the libraries and the
# datasource.ini files under ROOT (the "tessary" folder of a data folder) with
# only the parts every conversion makes afresh masked (library_listing.py).
normalise() { python3 "$here/library_listing.py" "$1" "$2"; }
windows_root=$appdata_unix/tessary
linux_root=$work/linux-data/tessary
if [[ ! -d $windows_root ]]; then
  fail "no tessary folder in the Windows application-data folder $appdata_unix"
else
  normalise "$windows_root" "$appdata_windows" >"$artifacts/windows-output.txt"
  normalise "$linux_root" "$work/linux-data" >"$artifacts/linux-output.txt"
  files=$(grep -c '^==== ' "$artifacts/windows-output.txt")
  note "comparing $files files"
  if ! diff -u "$artifacts/linux-output.txt" "$artifacts/windows-output.txt" >"$artifacts/output.diff"; then
    fail "the Windows and Linux outputs differ (see $artifacts/output.diff)"
    head -40 "$artifacts/output.diff"
  fi
  [[ $files -ge 40 ]] || fail "only $files files written"
fi

# ---- Run 2: Bob (the first row) again; the progress window is up behind the question
# whether to overwrite; No leaves her library as it was, and Cancel in the
# user list ends the run.
note "run 2: No to overwriting, then Cancel"
tree_sum() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 md5sum); }
before=$(tree_sum "$windows_root")
start_program
answer "Please choose a Palm user" "" Return
if [[ -n $(find_window "Converting..") ]]; then
  answer "Data already exists" data-already-exists n
else
  fail "no progress window"
fi
answer "Please choose a Palm user" "" Escape
end_program
[[ $program_status -eq 0 ]] || fail "run 2: exit status $program_status, expected 0"
[[ $before == "$(tree_sum "$windows_root")" ]] || fail "run 2 changed the libraries"

# ---- Run 3: without the Install Aide library the program says so and ends
# with status 1.
note "run 3: no INSTAIDE.dll"
rm "$work/program/INSTAIDE.dll"
start_program
answer "Palm Desktop not found" palm-desktop-not-found Return
end_program
[[ $program_status -eq 1 ]] || fail "run 3: exit status $program_status, expected 1"

# ---- Run 4: one Palm user, whose 2.0 folder is missing: no user list, the
# error box, and exit status 1.
note "run 4: one user without 2.0 data"
cp "$dll" "$work/program/INSTAIDE.dll"
printf 'Carol\t%s\r\n' "$(windows_path "$work/no-such-folder")" >"$work/program/instaide-users.txt"
start_program
answer "Could not read data" could-not-read-data Return
end_program
[[ $program_status -eq 1 ]] || fail "run 4: exit status $program_status, expected 1"
[[ -z $(find "$windows_root" -path '*Carol/My Collection*' 2>/dev/null) ]] || fail "run 4 made a library"

# ---- Run 5: a larger folder (one Palm user, 6 books of 2,000 pages), so
# that the progress window is seen copying, with the book's title and the
# counts, and run 6 has time to stop the copy: a few seconds are not enough
# for a conversion as quick as this one.
note "run 5: a larger folder"
"$make_palm_bench" --books 6 --pages 2000 --page-bytes 400 "$work/palm-large" >/dev/null ||
  fail "make-palm-bench"
printf 'Bench User\t%s\r\n' "$(windows_path "$work/palm-large/Bench User")" >"$work/program/instaide-users.txt"
start_program
if [[ -n $(find_window "Converting..") ]]; then
  # The copy's lines appear once the books are being copied.
  sleep 3
  shot converting-books "Converting.."
else
  fail "run 5: no progress window"
fi
answer "Conversion summary" summary-large Return
answer "Finished" "" Return
end_program
[[ $program_status -eq 0 ]] || fail "run 5: exit status $program_status, expected 0"
[[ -f $appdata_unix/tessary/Bench\ User/datasource.ini ]] || fail "run 5: nothing registered"

# ---- Run 6: the same folder again, replacing the library; the progress
# window is closed during the copy and the person answers Yes to stop: the
# library in place and datasource.ini stay as they were, the half-made one
# is removed, the report says it was stopped, and the exit status is 0.
note "run 6: stopped from the progress window"
large_root=$appdata_unix/tessary/Bench\ User
large_before=$(tree_sum "$large_root/My Collection")
ini_before=$(md5sum <"$large_root/datasource.ini")
start_program
answer "Data already exists" "" y
if [[ -n $(find_window "Converting..") ]]; then
  # Esc in the window is its close box's way to ask, from the keyboard.
  sleep 1
  answer "Converting.." "" Escape
  answer "Stop the conversion?" stop-question y
  answer "Conversion summary" summary-stopped Return
else
  fail "run 6: no progress window"
fi
end_program
[[ $program_status -eq 0 ]] || fail "run 6: exit status $program_status, expected 0"
[[ $(tree_sum "$large_root/My Collection") == "$large_before" ]] || fail "run 6: the library in place changed"
[[ $(md5sum <"$large_root/datasource.ini") == "$ini_before" ]] || fail "run 6: datasource.ini changed"
[[ ! -e $large_root/My\ Collection.upgrading ]] || fail "run 6: the half-made library is left"
grep -q 'stopped on request before it was finished' "$large_root/upgrade-report.txt" ||
  fail "run 6: the report does not say it was stopped"

note "done, $failures failures; screenshots in $artifacts: ${shots_taken[*]}"
exit $((failures > 0))
