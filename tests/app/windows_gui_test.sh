#!/usr/bin/env bash
# The Windows program end to end under Wine, on a virtual display: the stand-in
# INSTAIDE.dll names the two sample Palm users, the dialogs and message boxes
# are answered with simulated keys, and the libraries and datasource.ini files
# it writes under %APPDATA% are compared with what the Linux program writes
# for the same input. A screenshot of every dialog and box is kept in the
# artifacts folder.
#
# Arguments: WINE EXE INSTAIDE_DLL LINUX_PROGRAM SAMPLES ARTIFACTS
#   WINE           the Wine loader for EXE (/usr/bin/wine for 32-bit programs,
#                  /usr/lib/wine/wine64 for 64-bit ones)
#   EXE            tessary-upgrade.exe
#   INSTAIDE_DLL   the stand-in library, built for the same architecture
#   LINUX_PROGRAM  the Linux tessary-upgrade
#   SAMPLES        the samples folder (its palm folder is copied, never changed)
#   ARTIFACTS      where the screenshots and the two outputs are kept
# Needs Xvfb, xdotool, xwd and ImageMagick's convert. Wine gets a fresh prefix
# of its own in a scratch folder, removed at the end with its server.
set -uo pipefail

if [[ -z "${TESSARY_GUI_TEST_DISPLAY:-}" ]]; then
  # Xvfb has no window manager; Wine draws the title bars itself on its
  # virtual desktop (set up below).
  exec xvfb-run -a -s "-screen 0 1024x768x24" env TESSARY_GUI_TEST_DISPLAY=1 bash "$0" "$@"
fi

wine=$1
exe=$2
dll=$3
linux_program=$4
samples=$5
artifacts=$6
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
mkdir -p "$work/program"
cp "$exe" "$work/program/tessary-upgrade.exe"
cp "$dll" "$work/program/INSTAIDE.dll"
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
printf 'Alice Baker\t%s\r\nBob Smith\t%s\r\n' "$(windows_path "$work/palm-windows/Alice Baker")" \
  "$(windows_path "$work/palm-windows/Bob Smith")" >"$work/program/instaide-users.txt"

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
# The visible window whose title is exactly $1, waiting up to 60 s; empty
# when none came (a screenshot of the screen is kept then).
find_window() {
  local id tries
  for ((tries = 0; tries < 600; tries++)); do
    id=$(xdotool search --onlyvisible --name "^${1//./\\.}\$" 2>/dev/null | head -1)
    if [[ -n $id ]]; then
      echo "$id"
      return
    fi
    if [[ -n $program_pid ]] && ! kill -0 "$program_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  xwd -root -silent | convert xwd:- "$artifacts/missing-window.png"
}
shot() { xwd -root -silent | convert xwd:- "$artifacts/$1.png" || fail "screenshot $1"; }
# answer TITLE SCREENSHOT KEY...: waits for the window, keeps a screenshot,
# then types the keys into it.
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
  [[ -n $name ]] && shot "$name"
  xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"
  xdotool key --delay 100 "$@"
  note "answered \"$title\" with $*"
}

# ---- Run 1: both users, as the Linux run below.
note "run 1: both users"
start_program
answer "Please choose a Palm user" choose-user Return
# The progress window is up only while the conversion runs: pictures of it
# are taken while it is caught (run 2 has it for certain, behind a question).
if [[ -n $(find_window "Converting..") ]]; then
  for n in 1 2 3 4 5 6; do
    [[ -n $(xdotool search --onlyvisible --name '^Converting\.\.$' 2>/dev/null) ]] || break
    shot "converting-$n"
    sleep 0.3
  done
fi
answer "Conversion summary" summary-alice Return
answer "Finished current user" finished-current-user y
answer "Please choose a Palm user" "" Down Return
answer "Conversion summary" "" Return
answer "Finished current user" "" n
end_program
[[ $program_status -eq 0 ]] || fail "run 1: exit status $program_status, expected 0"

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

# ---- Run 2: Alice again; the progress window is up behind the question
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

note "done, $failures failures; screenshots in $artifacts"
exit $((failures > 0))
