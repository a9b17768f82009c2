#!/usr/bin/env bash
# The Debian package as a person gets it. Run as root, on a machine where
# tessary-upgrade is not installed (scripts/test.sh runs it):
#   - builds it (scripts/make-deb.sh) and lints it: lintian reports no error;
#   - checks what it holds: these files and no other, the program stripped,
#     the dependencies computed;
#   - installs it with dpkg -i, runs the installed program (--version, the
#     survey of a copy of the samples against the expected text, and a
#     conversion of every user of that copy without questions), renders the
#     manual page with man --warnings (not one warning), and loads the bash
#     completion;
#   - purges it and checks that the file lists of /usr, /etc and dpkg's
#     package records are what they were before it was installed.
# The package is purged on every way out, and the copy of the samples is
# removed. Another dpkg or apt run at the same time would show in the file
# lists: run it alone.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
if [[ $(id -u) != 0 ]]; then
  echo "test-package: run as root (it installs the package with dpkg -i)" >&2
  exit 2
fi
status=$(dpkg-query -W -f='${db:Status-Abbrev}' tessary-upgrade 2>/dev/null || true)
if [[ -n $status && $status != [up]n* ]]; then
  echo "test-package: tessary-upgrade is installed already ($status); remove it first:" \
       "this test removes only what it installed" >&2
  exit 2
fi

for tool in lintian man dpkg-shlibdeps file; do
  if ! command -v "$tool" >/dev/null; then
    echo "test-package: $tool is missing: run scripts/setup-debian.sh first" >&2
    exit 2
  fi
done

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

version=$(sed -n 's/^project(tessary_upgrade VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package=$(scripts/make-deb.sh)
echo "package: $package"
check "the package is named tessary-upgrade_${version}_$(dpkg --print-architecture).deb" \
  test "$package" == "dist/tessary-upgrade_${version}_$(dpkg --print-architecture).deb"

# ---- lintian: errors fail the test; warnings and the rest are shown.
lint=$(lintian --fail-on none --display-level '>=info' "$package" 2>&1 || true)
[[ -z $lint ]] || printf '%s\n' "$lint"
check "lintian: no error" bash -c '! grep -q "^E: " <<<"$1"' lint "$lint"

# ---- What the package holds: these files (directories aside) and no other.
expected_files=(
  /usr/bin/tessary-upgrade
  /usr/share/bash-completion/completions/tessary-upgrade
  /usr/share/doc/tessary-upgrade/README.md
  /usr/share/doc/tessary-upgrade/changelog.gz
  /usr/share/doc/tessary-upgrade/copyright
  /usr/share/man/man1/tessary-upgrade.1.gz
)
expected=$(printf '%s\n' "${expected_files[@]}" | sort)
held=$(dpkg-deb --fsys-tarfile "$package" | tar -t | sed -n 's|^\./|/|; /[^/]$/p' | sort)
check "the package holds the program, its manual page, its completion and its documents, nothing else" \
  test "$held" == "$expected"
check "the package's owner of every entry is root" \
  test -z "$(dpkg-deb --fsys-tarfile "$package" | tar -tv | awk '$2 != "root/root"')"
depends=$(dpkg-deb -f "$package" Depends)
echo "Depends: $depends"
check "the dependencies computed (libc6, libstdc++6)" \
  bash -c '[[ $1 == *"libc6 (>="* && $1 == *"libstdc++6 (>="* ]]' depends "$depends"
check "the package's version is $version" test "$(dpkg-deb -f "$package" Version)" == "$version"

# ---- Installed.
# Every path under /usr and /etc and every package record (Python's byte-code
# caches aside, which any Python program run as root may add).
snapshot() {
  find /usr /etc /var/lib/dpkg/info -xdev | grep -v /__pycache__ | sort
}
before=$(snapshot)
work=$(mktemp -d /tmp/tessary-package-test.XXXXXX)
installed=no
cleanup() {
  rm -rf "$work"
  if [[ $installed == yes ]]; then dpkg --purge tessary-upgrade >/dev/null; fi
}
trap cleanup EXIT
installed=yes
dpkg -i "$package" >/dev/null

listed=$(dpkg -L tessary-upgrade | while read -r path; do [[ -d $path ]] || echo "$path"; done | sort)
check "dpkg lists the package's files" test "$listed" == "$expected"
for path in "${expected_files[@]}"; do
  check "installed: $path" test -f "$path"
done
if grep -qsh '^path-exclude' /etc/dpkg/dpkg.cfg.d/*; then
  echo "note: /etc/dpkg/dpkg.cfg.d excludes paths from every installation (a slimmed system); a file missing above may be left out by it"
fi
check "the program found on the PATH is /usr/bin/tessary-upgrade" \
  test "$(command -v tessary-upgrade)" == /usr/bin/tessary-upgrade
check "the installed program is stripped" bash -c 'file -L /usr/bin/tessary-upgrade | grep -q ", stripped"'
check "--version" test "$(tessary-upgrade --version)" == "tessary-upgrade $version"

# The samples, in a copy: the survey says what tests/fixtures/survey expects,
# then every user is converted without a question.
cp -r samples/palm "$work/palm"
code=0
tessary-upgrade --survey --palm-dir "$work/palm" >"$work/survey.txt" || code=$?
check "survey of the samples: exit 0" test "$code" -eq 0
check "survey of the samples: the expected text" \
  diff <(sed "s|@PALM@|$work/palm|g" tests/fixtures/survey/samples.txt) "$work/survey.txt"
code=0
tessary-upgrade --palm-dir "$work/palm" --data-dir "$work/data" --all-users </dev/null >"$work/out.txt" 2>&1 || code=$?
check "conversion of the samples with --all-users: exit 0" test "$code" -eq 0
for user in "Alice Baker" "Bob Smith"; do
  check "$user: converted, verified and registered" \
    grep -q $'^Result:        converted, verified and registered in datasource.ini\r$' \
    "$work/data/tessary/$user/upgrade-report.txt"
  check "$user: the library registered" grep -q "My Collection" "$work/data/tessary/$user/datasource.ini"
done
check "conversion: a summary line for each user" test "$(grep -c '^Converted 2 books, ' "$work/out.txt")" -eq 2

# The manual page: found by name, and rendered without a warning.
check "man finds the page by its name" test "$(man -w tessary-upgrade)" == /usr/share/man/man1/tessary-upgrade.1.gz
code=0
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l /usr/share/man/man1/tessary-upgrade.1.gz \
  >"$work/man.txt" 2>"$work/man-warnings.txt" || code=$?
check "man: exit 0" test "$code" -eq 0
[[ -s $work/man-warnings.txt ]] && cat "$work/man-warnings.txt"
check "man --warnings: no warning" test ! -s "$work/man-warnings.txt"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES ENVIRONMENT EXAMPLES "SEE ALSO"; do
  check "the manual page: section $section" grep -qx "$section" "$work/man.txt"
done

# The bash completion, as bash-completion loads it.
check "bash completion: complete -p tessary-upgrade" \
  test "$(bash -c 'source /usr/share/bash-completion/completions/tessary-upgrade; complete -p tessary-upgrade')" \
       == "complete -F _tessary_upgrade tessary-upgrade"

# ---- Purged: nothing of it is left.
dpkg --purge tessary-upgrade >/dev/null
installed=no
check "purged: dpkg knows it no more" \
  bash -c '[[ $(dpkg-query -W -f="\${db:Status-Abbrev}" tessary-upgrade 2>/dev/null || true) != ii* ]]'
after=$(snapshot)
left=$(diff <(echo "$before") <(echo "$after") || true)
[[ -z $left ]] || printf 'changed since before the installation:\n%s\n' "$left"
check "purged: the file lists of /usr, /etc and dpkg's records are as before" test -z "$left"

echo "test-package: $failures failed, $((SECONDS - start)) s"
((failures == 0))
