#!/usr/bin/env bash
# tessary-upgrade stopped with Ctrl-C: a real SIGINT is sent while the pages
# of a synthetic Palm folder are copied. The program must stop at the next
# page, remove the half-made library, register nothing, say so (and where the
# backup is) in its output and its report, and end with status 0 as a run
# declined by the person does; a library it was replacing stays as it was.
# A second SIGINT ends the program at once. After each, the next run
# converts as usual. Last, two runs of one notebook into two data folders:
# the second stops at once on the lock of the 2.0 folder.
# Arguments: tessary-upgrade, make-palm-bench.
set -uo pipefail
tool=$1
bench=$2
work=$(mktemp -d /tmp/tessary-stop-test.XXXXXX)
pid=
cleanup() {
  if [[ -n $pid ]]; then kill -KILL "$pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

user="Bench User"
"$bench" --books 30 --pages 60 --page-bytes 300 "$work/palm" >/dev/null || {
  echo "make-palm-bench failed"
  exit 1
}
data=$work/data
root=$data/tessary/$user
library=$root/My\ Collection
tree_sum() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 md5sum); }

# start ARGS...: the tool in the background, its output in $work/out and
# $work/err; waits until it has started the third book.
start() {
  : >"$work/out"
  : >"$work/err"
  "$tool" --palm-dir "$work/palm" --data-dir "$data" --user "$user" "$@" </dev/null \
    >"$work/out" 2>"$work/err" &
  pid=$!
  local tries
  for ((tries = 0; tries < 600; tries++)); do
    grep -q '^  Book 3 of 30' "$work/out" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  fail "the copy was not seen at its third book"
  cat "$work/out" "$work/err"
  return 1
}
# finish: waits for the tool; its exit status in $status.
finish() {
  wait "$pid"
  status=$?
  pid=
}
# expect_stopped WHAT: what a stopped run must have said and left.
expect_stopped() {
  [[ $status -eq 0 ]] || fail "$1: exit status $status, expected 0"
  grep -q 'stopping at the next page' "$work/err" || fail "$1: no notice of the stop on standard error"
  grep -q "^Stopped: nothing was converted for $user; the 2.0 tables were backed up in $work/palm/$user/tessary/backup-" \
    "$work/out" || fail "$1: no line saying it stopped and where the backup is"
  grep -q '^  Book 30 of 30' "$work/out" && fail "$1: the copy went on to the last book"
  [[ ! -e $library.upgrading ]] || fail "$1: the half-made library is left"
  grep -q 'stopped on request before it was finished' "$root/upgrade-report.txt" ||
    fail "$1: the report does not say it was stopped"
}

# ---- A first conversion stopped: nothing is registered.
start && kill -INT "$pid"
finish
expect_stopped "first conversion"
[[ ! -e $library ]] || fail "first conversion: a library is left"
[[ ! -e $root/datasource.ini ]] || fail "first conversion: datasource.ini was written"

# ---- The next run converts as usual.
"$tool" --palm-dir "$work/palm" --data-dir "$data" --user "$user" </dev/null >"$work/out" 2>&1 ||
  fail "the run after a stop: exit status $?"
[[ -f $library/Library.txt && -f $root/datasource.ini ]] || fail "the run after a stop converted nothing"
library_before=$(tree_sum "$library")
ini_before=$(md5sum <"$root/datasource.ini")

# ---- A replacement stopped: the library in place and its registration stay.
start --overwrite && kill -INT "$pid"
finish
expect_stopped "replacement"
[[ $(tree_sum "$library") == "$library_before" ]] || fail "replacement: the library in place changed"
[[ $(md5sum <"$root/datasource.ini") == "$ini_before" ]] || fail "replacement: datasource.ini changed"

# ---- A second Ctrl-C ends the program at once (killed by the signal). The
# second is a SIGTERM, sent at once: two SIGINTs sent before the program runs
# again would arrive as one, while two different signals both arrive (the
# SIGINT first), and either counts as the second request.
start --overwrite && kill -INT "$pid" && kill -TERM "$pid"
finish
[[ $status -eq 130 || $status -eq 143 ]] || fail "second signal: exit status $status, expected 130 or 143 (ended by it)"
"$tool" --palm-dir "$work/palm" --data-dir "$data" --user "$user" --overwrite </dev/null >"$work/out" 2>&1 ||
  fail "the run after a second signal: exit status $?"
[[ ! -e $library.upgrading && ! -e $library.replaced ]] || fail "the run after a second signal left working folders"
grep -q 'Result:        converted, verified and registered' "$root/upgrade-report.txt" ||
  fail "the run after a second signal did not convert"

# ---- Two runs of one notebook into two data folders: the second finds the
# 2.0 folder locked and stops at once, touching nothing; the first finishes
# with a whole backup of the tables as they were.
rm -rf "$data" "$work/data-b" "$work/palm-before"
cp -r "$work/palm" "$work/palm-before"
tables=$work/palm/$user/tessary
earlier=$(ls -d "$tables"/backup-* 2>/dev/null)
start
"$tool" --palm-dir "$work/palm" --data-dir "$work/data-b" --user "$user" </dev/null >"$work/out-b" 2>&1
status_b=$?
[[ $status_b -eq 1 ]] || fail "second run on one notebook: exit status $status_b, expected 1"
grep -q "(Error:9120)There was a problem converting the data in $tables: another conversion" "$work/out-b" ||
  fail "second run on one notebook: no message naming the locked 2.0 folder"
[[ ! -e $work/data-b/tessary/$user/My\ Collection && ! -e $work/data-b/tessary/$user/datasource.ini ]] ||
  fail "second run on one notebook: it made a library"
finish
[[ $status -eq 0 ]] || fail "first run on one notebook: exit status $status"
backups=()
for b in "$tables"/backup-*; do
  grep -qxF "$b" <<<"$earlier" || backups+=("$b")
done
[[ ${#backups[@]} -eq 1 && ${backups[0]} != *.partial ]] || fail "first run on one notebook: backups ${backups[*]}"
for table in "$work/palm-before/$user/tessary"/*.dbf "$work/palm-before/$user/tessary"/*.dbt; do
  cmp -s "$table" "${backups[0]}/$(basename "$table")" ||
    fail "first run on one notebook: the backup of $(basename "$table") differs from the table as it was"
done

echo "$failures failures"
exit $((failures > 0))
