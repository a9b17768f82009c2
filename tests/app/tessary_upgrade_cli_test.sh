#!/usr/bin/env bash
# The tessary-upgrade front end from the outside: answers piped in (one line
# per box or dialog), the end of input answering No / Cancel, and the exit
# status (0 success or the person's choice, 1 after an error box, 2 usage).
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

# The options.
check "--version" test "$("$tool" --version)" == "tessary-upgrade 3.0.0"
"$tool" --help >"$work/help"
check "--help: exit 0" test $? -eq 0
check "--help: the options" grep -q -- "--palm-dir DIR" "$work/help"
"$tool" --bogus 2>/dev/null
check "unknown option: exit 2" test $? -eq 2
"$tool" --data-dir 2>/dev/null
check "option without folder: exit 2" test $? -eq 2

exit $((failures > 0))
