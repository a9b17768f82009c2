#!/usr/bin/env bash
# Configures and builds the Windows cross builds (presets win32 and win64),
# makes the release archives from the release builds (scripts/make-release.sh:
# dist/*.zip) and checks that the 32-bit one, built again elsewhere, is the
# same byte for byte (scripts/check-release-reproducible.sh), runs
# their tests under Wine with ctest, then the Windows programs end to end as
# unpacked from the release archive (tests/app/windows_gui_test.sh for the
# window program and tests/app/windows_console_test.sh for the console
# program, which compare their output with the Linux program's: the normal
# build's, built here when missing). Each build has its own Wine prefix
# (build/<preset>/wineprefix); one persistent Wine server per prefix serves
# every test program and is stopped at the end: started by ctest instead, the
# server would inherit ctest's output pipe and hold each test up. The tests
# that make windows (label gui) run after it, on a display of their own.
# Every part runs even when an earlier one failed; the exit status is 1 when
# any did. From scratch on two cores the two builds take about 20 minutes,
# the win64 tests about 8 (the fault sweep alone over 5) and the program end
# to end about 1; scripts/test.sh runs this last.
#
# A machine whose kernel cannot run 32-bit Linux programs cannot run the
# 32-bit Wine either: there the win32 tests are skipped with a notice, unless
# TESSARY_REQUIRE_WIN32=1, which makes that a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
started=$SECONDS

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

server_prefix=""
stop_server() {
  if [[ -n $server_prefix ]]; then
    WINEPREFIX=$server_prefix wineserver -k 2>/dev/null || true
    server_prefix=""
  fi
}
trap stop_server EXIT

# run_tests PRESET WINE
run_tests() {
  local preset=$1 wine=$2
  local prefix=$PWD/build/$preset/wineprefix
  local status=0
  mkdir -p "$prefix"
  export WINEPREFIX=$prefix
  server_prefix=$prefix
  wineserver -p
  # The first start of a prefix sets it up (several seconds); later ones
  # only warm the server.
  "$wine" wineboot >/dev/null 2>&1
  # Now and then Wine fails to start a test program at all: it ends within a
  # few hundredths of a second, with no output. Each test program that
  # failed runs once more, its output shown, and only a second failure
  # counts; the ones that needed it are named.
  if ! ctest --preset "$preset" -j "$jobs" --label-exclude gui; then
    echo "test-windows: NOTICE: running the failed $preset test programs once more:" \
      "$(tr '\n' ' ' <"build/$preset/Testing/Temporary/LastTestsFailed.log")"
    ctest --preset "$preset" --rerun-failed --output-on-failure || status=$?
  fi
  stop_server
  # The tests that make windows (label gui) run on a virtual display of
  # their own: the desktop process that the persistent server's wineboot
  # started has no display, and windows made through it fail. Without the
  # persistent server their Wine starts a desktop on that display.
  ctest --preset "$preset" --label-regex gui || status=$?
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  return "$status"
}

for preset in win32 win64; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
done
echo "test-windows: both builds took $((SECONDS - started)) s"
# What is shipped is what is tested: the end-to-end test below runs the
# programs from the archive.
failed=0
for preset in win32 win64; do
  scripts/make-release.sh "$preset" || failed=1
done
# The archive to ship, built once more from a copy of the sources in another
# folder, is the same byte for byte.
scripts/check-release-reproducible.sh win32 || failed=1
echo "test-windows: the release builds took $((SECONDS - started)) s in all"

# Every part runs even when one fails; the status tells whether any did.
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  run_tests win32 /usr/bin/wine || failed=1
elif [[ ${TESSARY_REQUIRE_WIN32:-0} == 1 ]]; then
  echo "test-windows: this machine cannot run the 32-bit Wine (/usr/lib/wine/wine)" >&2
  exit 1
else
  echo "test-windows: NOTICE: win32 tests SKIPPED: this machine cannot run 32-bit programs," \
       "so not the 32-bit Wine either (/usr/lib/wine/wine: exec format error)" >&2
fi
run_tests win64 /usr/lib/wine/wine64 || failed=1
echo "test-windows: builds and unit tests took $((SECONDS - started)) s"

# The programs end to end: the 32-bit ones, which are the ones to ship, where
# this machine can run them; else the 64-bit ones from the same sources.
if [[ ! -x build/normal/tessary-upgrade || ! -x build/normal/bench/make-palm-bench ]]; then
  cmake --preset normal >/dev/null
  cmake --build --preset normal -j "$jobs" --target tessary-upgrade make-palm-bench
fi
gui_preset=win64 gui_wine=/usr/lib/wine/wine64
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  gui_preset=win32 gui_wine=/usr/bin/wine
else
  echo "test-windows: NOTICE: the end-to-end test runs the 64-bit program: this machine cannot run the 32-bit one" >&2
fi
version=$(sed -n 's/^project(tessary_upgrade VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
bash tests/app/windows_gui_test.sh "$gui_wine" "$PWD/dist/tessary-upgrade-$version-$gui_preset.zip" \
  "$PWD/build/$gui_preset/tests/INSTAIDE.dll" "$PWD/build/normal/tessary-upgrade" "$PWD/samples" \
  "$PWD/build/$gui_preset/gui-artifacts" "$PWD/build/normal/bench/make-palm-bench" || failed=1
# The console program under the same Wine, as unpacked from the same archive:
# its survey and a salvage run compared with the Linux program's.
console_dir="$PWD/build/$gui_preset/console-unpacked"
rm -rf "$console_dir"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
  "$PWD/dist/tessary-upgrade-$version-$gui_preset.zip" "$console_dir"
bash tests/app/windows_console_test.sh "$gui_wine" "$console_dir/tessary-upgrade-console.exe" \
  "$PWD/build/normal/tessary-upgrade" "$PWD/samples" "$PWD/build/$gui_preset/console-artifacts" \
  "$PWD/build/$gui_preset/tests/hold-file.exe" || failed=1
if ((failed)); then
  echo "test-windows: FAILED (see above), after $((SECONDS - started)) s" >&2
else
  echo "test-windows: done in $((SECONDS - started)) s"
fi
exit "$failed"
