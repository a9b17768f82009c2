#!/usr/bin/env bash
# The tessary-upgrade front end from the outside: answers piped in (one line
# per box or dialog), the end of input answering No / Cancel, and the exit
# status (0 success or the person's choice, 1 after an error box, 2 usage,
# 3 a salvage that lost something to damage).
# Arguments: the program, the samples folder.
set -uo pipefail
tool=$1
samples=$2
work=$(mktemp -d /tmp/tessary-cli-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}
tree_sum() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 md5sum); }

cp -r "$samples/palm" "$work/palm"

# Two users converted without a person.
out=$(printf '1\ny\n2\nn\n' | "$tool" --palm-dir "$work/palm" --data-dir "$work/data")
check "two users: exit 0" test $? -eq 0
check "two users: Alice's library" test -f "$work/data/tessary/Alice Baker/datasource.ini"
check "two users: Bob's library" test -f "$work/data/tessary/Bob Smith/My Collection/locty-pcBook3/00014.txt"
check "two users: the last question" grep -q "Finished converting data for Bob Smith. Would you like" <<<"$out"
check "two users: a summary line" grep -q "^Converted 2 books, 5 pages (" <<<"$out"
check "two users: verified, the report named" \
  grep -q "^Converted 2 books, 6 pages (61548 bytes) into $work/data/tessary/Alice Baker/My Collection and verified them; .*; report: $work/data/tessary/Alice Baker/upgrade-report.txt$" <<<"$out"
check "two users: the report beside the library" \
  grep -q $'^Result:        converted, verified and registered in datasource.ini\r$' "$work/data/tessary/Bob Smith/upgrade-report.txt"

# Again, with the input ending at the overwrite question: No, then Cancel.
before=$(tree_sum "$work/data")
printf '1\n' | "$tool" --palm-dir "$work/palm" --data-dir "$work/data" >"$work/out2"
check "input ends: exit 0" test $? -eq 0
check "input ends: asked before overwriting" grep -q "Some books were found at:" "$work/out2"
check "input ends: library unchanged" test "$before" == "$(tree_sum "$work/data")"

# One user: no choice, the OK box of the end takes the end of input.
mkdir -p "$work/one"
cp -r "$work/palm/Bob Smith" "$work/one/"
out=$("$tool" --palm-dir "$work/one" --data-dir "$work/data-one" </dev/null)
check "one user: exit 0" test $? -eq 0
check "one user: no choice" test "$(grep -c "Please choose a Palm user" <<<"$out")" -eq 0
check "one user: finished box" grep -q "^Finished converting data.$" <<<"$out"

# An error box makes the exit status 1.
mkdir -p "$work/broken/Ann/tessary"
out=$(printf '\n' | "$tool" --palm-dir "$work/broken" --data-dir "$work/data-broken")
check "error box: exit 1" test $? -eq 1
check "error box: text" grep -q "^(Error:12)There was a problem reading your 2.0 data from $work/broken/Ann/tessary. Please contact us at " <<<"$out"

# No users: a hint on standard error, then the one pass fails to read: a
# nameless user has no 2.0 folder, and nothing outside the work folder is opened.
mkdir -p "$work/nobody"
printf '\n' | "$tool" --palm-dir "$work/nobody" --data-dir "$work/data-nobody" >/dev/null 2>"$work/err"
check "no users: exit 1" test $? -eq 1
check "no users: hint" grep -q "^tessary-upgrade: no Palm users in $work/nobody " "$work/err"

# A Palm folder that does not exist (or is a file): said so, exit 1, for a
# conversion and a survey alike, and nothing is made.
touch "$work/a-file"
for missing in "$work/no-such-folder" "$work/a-file"; do
  printf '\n' | "$tool" --palm-dir "$missing" --data-dir "$work/data-missing" >"$work/out-missing" 2>"$work/err"
  check "no Palm folder $missing: exit 1" test $? -eq 1
  "$tool" --survey --palm-dir "$missing" >"$work/out-missing-survey" 2>"$work/err-survey"
  check "no Palm folder $missing, survey: exit 1" test $? -eq 1
  check "no Palm folder $missing, survey: nothing on standard output" test ! -s "$work/out-missing-survey"
done
check "no Palm folder: said" grep -qx "tessary-upgrade: the Palm desktop folder $work/no-such-folder does not exist (see --help)" \
  <(printf '\n' | "$tool" --palm-dir "$work/no-such-folder" 2>&1 >/dev/null)
check "no Palm folder, survey: said" grep -qx "tessary-upgrade: the Palm desktop folder $work/no-such-folder does not exist (see --help)" \
  <("$tool" --survey --palm-dir "$work/no-such-folder" 2>&1 >/dev/null)
check "a file as the Palm folder: said" grep -qx "tessary-upgrade: the Palm desktop folder $work/a-file is not a folder (see --help)" "$work/err-survey"
check "no Palm folder: no 2.0 reading box" test "$(grep -c "reading your 2.0 data" "$work/out-missing")" -eq 0
check "no Palm folder: nothing made" test ! -e "$work/data-missing"

# The options.
check "--version" test "$("$tool" --version)" == "tessary-upgrade 3.0.0"
"$tool" --help >"$work/help"
check "--help: exit 0" test $? -eq 0
check "--help: the options" grep -q -- "--palm-dir DIR" "$work/help"
for option in "--user NAME" --all-users --overwrite --yes --salvage --survey --json; do
  check "--help: $option" grep -q -- "^  $option " "$work/help"
done
for asked in -h '/?'; do
  "$tool" "$asked" >"$work/help-again"
  check "$asked: exit 0" test $? -eq 0
  check "$asked: the usage" cmp -s "$work/help" "$work/help-again"
done
"$tool" --bogus 2>/dev/null
check "unknown option: exit 2" test $? -eq 2
"$tool" --data-dir 2>/dev/null
check "option without folder: exit 2" test $? -eq 2

# ---- The survey: the samples' survey as the expected files say (the scratch
# path written @PALM@), and not a byte or an entry of the scratch tree changed.
fixtures=$(cd "$(dirname "$0")/../fixtures/survey" && pwd)
tree_list() { (cd "$1" && find . -printf '%y %p\n' | sort); }
mkdir "$work/survey"
cp -r "$samples/palm" "$work/survey/palm"
before_sum=$(tree_sum "$work/survey")
before_list=$(tree_list "$work/survey")
"$tool" --survey --palm-dir "$work/survey/palm" >"$work/survey.txt"
check "survey: exit 0" test $? -eq 0
"$tool" --survey --json --palm-dir "$work/survey/palm" >"$work/survey.json"
check "survey --json: exit 0" test $? -eq 0
check "survey: nothing changed" test "$before_sum" == "$(tree_sum "$work/survey")"
check "survey: no entry made or removed" test "$before_list" == "$(tree_list "$work/survey")"
check "survey: the expected text" \
  diff <(sed "s|@PALM@|$work/survey/palm|g" "$fixtures/samples.txt") "$work/survey.txt"
check "survey --json: the expected document" \
  diff <(sed "s|@PALM@|$work/survey/palm|g" "$fixtures/samples.json") "$work/survey.json"
if command -v python3 >/dev/null; then
  check "survey --json: parses as JSON" python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$work/survey.json"
fi
# A user that cannot be read: exit 1, named with the reason; the others are
# still surveyed.
mkdir -p "$work/survey/palm/Ann/tessary"
out=$("$tool" --survey --palm-dir "$work/survey/palm")
check "survey, unreadable user: exit 1" test $? -eq 1
check "survey, unreadable user: named" grep -q "^  Could not be read: error 12 opening the 2.0 tables.$" <<<"$out"
check "survey, unreadable user: the others" grep -q '^Palm user "Bob Smith", 2.0 data in' <<<"$out"
"$tool" --survey --json --palm-dir "$work/survey/palm" >"$work/survey-ann.json"
check "survey --json, unreadable user: exit 1" test $? -eq 1
check "survey --json, unreadable user: the error" grep -q '^        "code": 12,$' "$work/survey-ann.json"
if command -v python3 >/dev/null; then
  check "survey --json, unreadable user: still one JSON document" \
    python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$work/survey-ann.json"
fi
rmdir "$work/survey/palm/Ann/tessary" "$work/survey/palm/Ann"

# ---- Running without questions. Each row: a name, the exit status expected,
# the input, then the arguments after --palm-dir and --data-dir.
cp -r "$samples/palm" "$work/q-palm"
qdata="$work/q-data"
lib() { echo "$qdata/tessary/$1/My Collection/Library.txt"; }
run_row() {  # run_row NAME STATUS INPUT ARGS...
  local what=$1 status=$2 input=$3
  shift 3
  printf '%s' "$input" | "$tool" --palm-dir "$work/q-palm" --data-dir "$qdata" "$@" >"$work/q-out" 2>"$work/q-err"
  local got=$?
  check "$what: exit $status (got $got)" test "$got" -eq "$status"
}

run_row "two users in the order given" 0 "" --user "Bob Smith" --user "Alice Baker"
check "two users: Bob first" test "$(grep -o '^Converted .* into .*tessary/[A-Za-z ]*/My Collection' "$work/q-out" |
  sed 's|.*tessary/||; s|/My Collection||' | paste -sd,)" == "Bob Smith,Alice Baker"
check "two users: nothing asked" test "$(grep -c 'Yes or No?\|Number (Enter' "$work/q-out")" -eq 0
alice=$(md5sum <"$(lib "Alice Baker")")
bob=$(md5sum <"$(lib "Bob Smith")")

run_row "libraries found, no --overwrite" 0 $'y\ny\ny\n' --all-users
check "no --overwrite: Alice's library kept" test "$alice" == "$(md5sum <"$(lib "Alice Baker")")"
check "no --overwrite: Bob's library kept" test "$bob" == "$(md5sum <"$(lib "Bob Smith")")"
check "no --overwrite: the answer shown" grep -q "^Answered: No (no --overwrite" "$work/q-out"

run_row "one user replaced" 0 $'n\nn\n' --user "Alice Baker" --overwrite --yes
check "one user replaced: Alice's library new" test "$alice" != "$(md5sum <"$(lib "Alice Baker")")"
check "one user replaced: Bob's library kept" test "$bob" == "$(md5sum <"$(lib "Bob Smith")")"

run_row "every user replaced" 0 "" --all-users --overwrite
check "every user replaced: Bob's library new" test "$bob" != "$(md5sum <"$(lib "Bob Smith")")"

# Wrong command lines: exit 2 with a message, and nothing touched.
mkdir -p "$work/q-empty"
palm_before=$(tree_sum "$work/q-palm")
data_before=$(tree_sum "$qdata")
while IFS='|' read -r what message args; do
  eval "set -- $args"
  run_row "$what" 2 "" "$@"
  check "$what: the message" grep -q -- "$message" "$work/q-err"
done <<'ROWS'
unknown user|no Palm user 'Zed' in .* (its users: Alice Baker, Bob Smith)|--user Zed
--user with --all-users|--user and --all-users do not go together|--user "Bob Smith" --all-users
--user named twice|--user 'Bob Smith' is given twice|--user "Bob Smith" --user "Bob Smith" --overwrite
--user without a name|--user needs the name of a Palm user|--user
--survey with an unknown user|no Palm user 'Zed' in|--survey --user Zed
--json without --survey|--json goes only with --survey|--json --all-users
ROWS
check "wrong command lines: the 2.0 data untouched" test "$palm_before" == "$(tree_sum "$work/q-palm")"
check "wrong command lines: the libraries untouched" test "$data_before" == "$(tree_sum "$qdata")"
"$tool" --palm-dir "$work/q-empty" --data-dir "$work/q-none" --all-users 2>"$work/q-err"
check "--all-users without users: exit 2" test $? -eq 2
check "--all-users without users: the message" grep -q "there are no Palm users in $work/q-empty" "$work/q-err"
check "--all-users without users: nothing made" test ! -e "$work/q-none"

# The survey previews the command it is given, changing nothing.
palm_before=$(tree_sum "$work/q-palm")
data_before=$(tree_sum "$qdata")
run_row "survey of a command" 0 "" --survey --user "Bob Smith" --no-backup
check "survey of a command: one user" test "$(grep -c '^Palm user' "$work/q-out")" -eq 1
check "survey of a command: the library kept" grep -q \
  "^  The command converts into $qdata/tessary/Bob Smith/My Collection: the library there (2 books) is kept" \
  "$work/q-out"
check "survey of a command: no backup" grep -q "^  The 2.0 tables are not backed up (--no-backup)." "$work/q-out"
check "survey of a command: nothing changed" test "$palm_before$data_before" == \
  "$(tree_sum "$work/q-palm")$(tree_sum "$qdata")"

# A folder given on the command line is used as it is: a "\" is part of
# its name, never a separator. "Palm\old" and "data\x" are folders of their
# own beside "Palm/old" and "data/x", which stay untouched.
mkdir -p "$work/lit/Palm" "$work/lit/data/x"
cp -r "$samples/palm" "$work/lit/Palm/old"
cp -r "$samples/palm" "$work/lit/Palm\\old"
other_before=$(tree_sum "$work/lit/Palm/old")
"$tool" --palm-dir "$work/lit/Palm\\old" --data-dir "$work/lit/data\\x" --user "Bob Smith" >"$work/lit-out" 2>&1
check "literal paths: exit 0" test $? -eq 0
check "literal paths: the other Palm folder untouched" test "$other_before" == "$(tree_sum "$work/lit/Palm/old")"
check "literal paths: the given Palm folder backed up" \
  test -n "$(find "$work/lit/Palm\\old/Bob Smith/tessary" -maxdepth 1 -name 'backup-*' -type d)"
check "literal paths: the library in the given data folder" \
  test -f "$work/lit/data\\x/tessary/Bob Smith/My Collection/locty-pcBook3/00014.txt"
check "literal paths: nothing in data/x" test -z "$(ls -A "$work/lit/data/x")"
check "literal paths: the summary names the folders as given" grep -q \
  "^Converted 2 books, 5 pages (.*) into $work/lit/data\\\\x/tessary/Bob Smith/My Collection and verified them; the 2.0 tables were backed up in $work/lit/Palm\\\\old/Bob Smith/tessary/backup-" \
  "$work/lit-out"
check "literal paths: datasource.ini names the library as given" grep -qF \
  "$work/lit/data\\x/tessary/Bob Smith/My Collection" "$work/lit/data\\x/tessary/Bob Smith/datasource.ini"

# The samples with a memo file cut short: without --salvage an error naming
# --salvage (exit 1); with it the rest is converted and the loss listed
# (exit 3), the damaged book's files as they were.
cp -r "$samples/palm" "$work/d-palm"
dbt="$work/d-palm/Alice Baker/tessary/ty-pcBook2.dbt"
truncate -s -30000 "$dbt"
"$tool" --palm-dir "$work/d-palm" --data-dir "$work/d-data" --user "Alice Baker" >"$work/d-out" 2>&1
check "damaged, without --salvage: exit 1" test $? -eq 1
check "damaged: --salvage offered" grep -q "With --salvage the upgrade converts what can be read" "$work/d-out"
dbt_before=$(md5sum <"$dbt")
"$tool" --palm-dir "$work/d-palm" --data-dir "$work/d-data" --user "Alice Baker" --salvage >"$work/d-out" 2>&1
check "damaged, with --salvage: exit 3" test $? -eq 3
check "damaged, with --salvage: the summary counts it" grep -q \
  "; damaged in the 2.0 data and not converted whole: 1 page cut short; report: " "$work/d-out"
check "damaged, with --salvage: the report lists it" grep -q \
  '^  book "ty-pcBook2", page 12 "Long Notes": cut short, 31440 bytes recovered; ' \
  "$work/d-data/tessary/Alice Baker/upgrade-report.txt"
check "damaged, with --salvage: the memo file as it was" test "$dbt_before" == "$(md5sum <"$dbt")"

# A report that could not take its place (a folder of its name stands
# there) is found before any work: exit 1, nothing converted or registered.
# (A report that fails later, exit 4, is the driver test's: only a fault of
# the disk makes one.)
cp -r "$samples/palm" "$work/r-palm"
mkdir -p "$work/r-data/tessary/Bob Smith/upgrade-report.txt"
"$tool" --palm-dir "$work/r-palm" --data-dir "$work/r-data" --user "Bob Smith" >"$work/r-out" 2>&1
check "report in the way: exit 1" test $? -eq 1
check "report in the way: said" grep -q \
  "(Error:9124)There was a problem with $work/r-data/tessary/Bob Smith/upgrade-report.txt: it is not a regular file. Nothing was changed." \
  "$work/r-out"
check "report in the way: nothing registered" test ! -e "$work/r-data/tessary/Bob Smith/datasource.ini"

exit $((failures > 0))
