#!/usr/bin/env bash
# tessary-upgrade killed at any moment: a synthetic Palm folder of a few
# hundred pages is converted, and the program is sent SIGKILL at points
# spread over the run (when the staging library appears, while the 2.0
# tables are read and backed up, while pages are copied, around the moves
# and the registration, at the last question, and a few moments chosen by
# time); then it is run again to the end. The second run must leave a
# library identical to a clean run's (GUID and stamps aside), no staging or
# replaced folder, and 2.0 tables that open and read. Done twice: for a
# first conversion, and for a conversion replacing a library (which must
# survive every kill).
# Arguments: tessary-upgrade, make-palm-bench, upgrade-kill-check.
set -uo pipefail
tool=$1
bench=$2
checker=$3
work=$(mktemp -d /tmp/tessary-kill-test.XXXXXX)
killed_pid=
cleanup() {
  if [[ -n $killed_pid ]]; then kill -KILL "$killed_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

user="Bench User"
"$bench" --books 8 --pages 40 --page-bytes 800 "$work/palm-original" >/dev/null || {
  echo "make-palm-bench failed"
  exit 1
}

# The reference: a clean conversion of a fresh copy.
cp -r "$work/palm-original" "$work/palm-clean"
"$tool" --palm-dir "$work/palm-clean" --data-dir "$work/data-clean" </dev/null >/dev/null
[[ $? -eq 0 ]] || fail "clean run: exit status"
reference="$work/data-clean/tessary/$user/My Collection"
"$checker" reads-3.0 "$reference" || fail "clean run: the library reads"

# The condition a kill point waits for (the program's files, relative to a
# run's folder $run): "staging", "backup", "backup-done" (every table
# copied), "pages N" (N files in the staging library), "moved" (the staging
# folder moved into place), "registered" (datasource.ini written), "question"
# (the closing question on standard output), "time SECONDS".
reached() {
  local run=$1 point=$2 arg=${3:-}
  local root="$run/data/tessary/$user"
  case $point in
    staging) [[ -d "$root/My Collection.upgrading" ]] ;;
    backup) compgen -G "$run/palm/$user/tessary/backup-*" >/dev/null ;;
    backup-done)
      local b
      for b in "$run/palm/$user/tessary"/backup-*; do
        [[ -d $b && $(ls "$b" 2>/dev/null | wc -l) -ge $tables ]] && return 0
      done
      return 1
      ;;
    pages) [[ -d "$root/My Collection.upgrading" &&
      $(find "$root/My Collection.upgrading" -type f 2>/dev/null | wc -l) -ge $arg ]] ;;
    moved) [[ -d "$root/My Collection.replaced/My Collection" ||
      (-f "$root/My Collection/Library.txt" && ! -d "$root/My Collection.upgrading/My Collection" &&
      $(cat "$run/scenario") == first) ]] ;;
    registered) [[ -f "$root/datasource.ini" && $(stat -c %i "$root/datasource.ini") != $(cat "$run/ini0") ]] ;;
    question) grep -q "Finished converting data" "$run/out" 2>/dev/null ;;
    time) return 1 ;;
  esac
}

tables=$(ls "$work/palm-original/$user/tessary" | grep -ci '\.db[ft]$')
points=(staging backup backup-done "pages 20" "pages 150" "pages 300" moved registered question
  "time 0.05" "time 0.15" "time 0.3")
tried=0
landed=0
lost_total=0

# One kill point in one scenario ("first" or "replace").
kill_at() {
  local scenario=$1 point=$2 arg=${3:-}
  local run="$work/run"
  local root="$run/data/tessary/$user"
  rm -rf "$run"
  mkdir -p "$run"
  if [[ $scenario == replace ]]; then
    cp -r "$work/palm-clean" "$run/palm"
    cp -r "$work/data-clean" "$run/data"
  else
    cp -r "$work/palm-original" "$run/palm"
  fi
  echo "$scenario" >"$run/scenario"
  # datasource.ini is replaced whole: a new one is a new file.
  stat -c %i "$root/datasource.ini" >"$run/ini0" 2>/dev/null || echo none >"$run/ini0"
  # The answers come through a pipe kept open, so that the program waits at
  # the closing question instead of reading the end of its input.
  mkfifo "$run/in"
  "$tool" --palm-dir "$run/palm" --data-dir "$run/data" <"$run/in" >"$run/out" 2>&1 &
  killed_pid=$!
  exec 3>"$run/in"
  [[ $scenario == replace ]] && echo y >&3
  local start=$SECONDS waited=0
  if [[ $point == time ]]; then
    sleep "$arg"
  else
    while ! reached "$run" "$point" "$arg" && kill -0 "$killed_pid" 2>/dev/null; do
      sleep 0.002
      waited=$((waited + 1))
      ((SECONDS - start > 60)) && break
    done
  fi
  tried=$((tried + 1))
  if kill -KILL "$killed_pid" 2>/dev/null; then landed=$((landed + 1)); else echo "  ($scenario $point $arg: the run had ended)"; fi
  wait "$killed_pid" 2>/dev/null
  killed_pid=
  exec 3>&-
  local at="$scenario, killed at $point $arg"

  # What the kill left: the 2.0 tables read; a datasource.ini names a whole
  # library (the new one, or the old one moved aside and not back yet); a
  # replaced library survives.
  "$checker" reads-2.0 "$run/palm/$user/tessary" || fail "$at: 2.0 tables after the kill"
  # A folder this run named as a backup holds every table as it was before.
  local start_palm="$work/palm-original" b t
  [[ $scenario == replace ]] && start_palm="$work/palm-clean"
  for b in "$run/palm/$user/tessary"/backup-*; do
    [[ -d $b && $b != *.partial && ! -e "$start_palm/$user/tessary/${b##*/}" ]] || continue
    for t in "$start_palm/$user/tessary"/*.db[ft]; do
      cmp -s "$t" "$b/${t##*/}" || fail "$at: ${b##*/} lacks a whole copy of ${t##*/}"
    done
  done
  if [[ -f "$root/datasource.ini" || $scenario == replace ]]; then
    if [[ -d "$root/My Collection" ]]; then
      "$checker" same "$reference" "$root/My Collection" >/dev/null ||
        fail "$at: the library in place is not whole"
    else
      "$checker" same "$reference" "$root/My Collection.replaced/My Collection" >/dev/null ||
        fail "$at: no whole library in place or aside"
    fi
  fi

  # Run again to the end (Yes to replacing, Enter at the last box).
  printf 'y\n\n' | "$tool" --palm-dir "$run/palm" --data-dir "$run/data" >"$run/out2" 2>&1
  [[ $? -eq 0 ]] || fail "$at: the second run's exit status ($(tail -3 "$run/out2"))"
  local result
  result=$("$checker" same "$reference" "$root/My Collection") || fail "$at: not the clean run's library: $result"
  local lost=${result##*bytes lost }
  lost=${lost%%$'\n'*}
  lost_total=$((lost_total + lost))
  "$checker" reads-3.0 "$root/My Collection" || fail "$at: the library does not read"
  "$checker" reads-2.0 "$run/palm/$user/tessary" || fail "$at: 2.0 tables after the second run"
  [[ -f "$root/datasource.ini" ]] || fail "$at: no datasource.ini"
  [[ ! -e "$root/My Collection.upgrading" && ! -e "$root/My Collection.replaced" ]] ||
    fail "$at: a staging or replaced folder is left"
}

for scenario in first replace; do
  for p in "${points[@]}"; do
    # shellcheck disable=SC2086
    kill_at "$scenario" $p
  done
done

echo "kill points tried: $tried (the program was still running at $landed); bytes of the library lost: $lost_total; failures: $failures"
((lost_total == 0)) || fail "bytes lost"
exit $((failures > 0))
