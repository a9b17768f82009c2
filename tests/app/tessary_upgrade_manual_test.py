# The manual page and the bash completion against "tessary-upgrade --help":
# the manual page's OPTIONS section lists the same options, with the same
# arguments and the same words, in the same order as --help; its SYNOPSIS
# names those options and no other; the completion offers exactly those
# options, folders after --palm-dir and --data-dir, and the Palm users of the
# folder named after --user. A word changed on one side only fails here.
# --help runs with HOME set to the text "$HOME", so that the default Palm
# folder it prints reads as the manual page writes it.
# Usage: tessary_upgrade_manual_test.py PROGRAM MANUAL_PAGE COMPLETION
import os
import re
import subprocess
import sys
import tempfile

program, manual_page, completion = sys.argv[1:4]
failures = []


def check(what, condition, detail=""):
    if not condition:
        failures.append(what + (": " + detail if detail else ""))


# ---- --help: the option lines ("  --name ARG  words", continued under the
# words) up to the blank line after them, and the usage lines before.
def help_text():
    env = dict(os.environ, HOME="$HOME")
    done = subprocess.run([program, "--help"], env=env, capture_output=True, text=True)
    check("--help: exit 0", done.returncode == 0, str(done.returncode))
    return done.stdout


def help_options(text):
    entries = []
    in_block = False
    for line in text.split("\n"):
        start = re.match(r"^  (--[a-z-]+(?: [A-Z]+)?)  +(\S.*)$", line)
        if start:
            entries.append([start.group(1), start.group(2).split()])
            in_block = True
        elif in_block and re.match(r"^ {3,}\S", line):
            entries[-1][1] += line.split()
        elif in_block:
            break
    return [(tag, " ".join(words)) for tag, words in entries]


def help_usage_options(text):
    usage = text.split("\n\n", 1)[0]
    return set(re.findall(r"--[a-z-]+", usage))


# ---- The manual page: the few requests and escapes its OPTIONS section may
# use. Anything else there is refused, so that no word is ever dropped
# unseen.
ESCAPES = {"-": "-", "e": "\\", "&": "", "~": " ", " ": " ", "(dq": '"', "(aq": "'",
           "fB": "", "fI": "", "fR": "", "fP": ""}
ESCAPE = re.compile(r"\\(\(..|f.|.)")


def unescape(text, where):
    def one(match):
        name = match.group(1)
        if name not in ESCAPES:
            failures.append("%s: escape \\%s is not understood by this test" % (where, name))
            return ""
        return ESCAPES[name]
    return ESCAPE.sub(one, text)


def macro_arguments(rest):
    # Arguments split at blanks; a double-quoted one keeps its blanks, "" in
    # it is one quote.
    return [a[1:-1].replace('""', '"') if a.startswith('"') else a
            for a in re.findall(r'"(?:[^"]|"")*"|\S+', rest)]


FONT_MACROS = {"B", "I", "BI", "BR", "IR", "RB", "RI", "IB"}


def macro_text(name, rest, where):
    args = [unescape(a, where) for a in macro_arguments(rest)]
    # .B and .I set their arguments as words; the others alternate two fonts
    # and set them together.
    return " ".join(args) if name in ("B", "I") else "".join(args)


def manual_section(lines, title):
    inside, found = False, []
    for number, line in enumerate(lines, 1):
        heading = re.match(r'^\.SH\s+"?([^"]*)"?\s*$', line)
        if heading:
            inside = heading.group(1) == title
            continue
        if inside:
            found.append((number, line))
    check("manual page: a section " + title, bool(found))
    return found


def manual_options(lines):
    entries = []
    expect_tag = False
    for number, line in manual_section(lines, "OPTIONS"):
        where = "%s:%d" % (manual_page, number)
        if line.startswith('.\\"'):
            continue
        request = re.match(r"^\.(\S+)\s*(.*)$", line)
        if request and request.group(1) == "TP":
            expect_tag = True
            continue
        if request and request.group(1) not in FONT_MACROS:
            failures.append("%s: request .%s is not understood by this test" % (where, request.group(1)))
            continue
        text = macro_text(request.group(1), request.group(2), where) if request else unescape(line, where)
        if expect_tag:
            entries.append([text.strip(), []])
            expect_tag = False
        elif entries:
            entries[-1][1] += text.split()
        else:
            failures.append("%s: text before the first .TP" % where)
    return [(tag, " ".join(words)) for tag, words in entries]


def manual_synopsis_options(lines):
    text = " ".join(unescape(line, manual_page) for _, line in manual_section(lines, "SYNOPSIS"))
    return set(re.findall(r"--[a-z-]+", text))


def compare_options(from_help, from_manual):
    help_tags = [tag for tag, _ in from_help]
    manual_tags = [tag for tag, _ in from_manual]
    check("--help lists options", len(help_tags) > 0)
    check("the same options in the same order in --help and in the manual page's OPTIONS",
          help_tags == manual_tags, "--help %s, manual page %s" % (help_tags, manual_tags))
    manual_words = dict(from_manual)
    for tag, words in from_help:
        if tag in manual_words:
            check("the same words for %s in --help and in the manual page" % tag, words == manual_words[tag],
                  "\n  --help:      %s\n  manual page: %s" % (words, manual_words[tag]))


# ---- The completion, asked as bash asks it: COMP_WORDS and COMP_CWORD set,
# the function called, COMPREPLY printed one per line.
def complete(words, home):
    script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); '
              'spec=$(complete -p tessary-upgrade) || exit 1; '
              'function=$(sed -n "s/.*-F \\([^ ]*\\) .*/\\1/p" <<<"$spec"); '
              '"$function"; printf "%s\\n" "${COMPREPLY[@]}"')
    done = subprocess.run(["bash", "-c", script, "bash", completion, "tessary-upgrade"] + words,
                          env=dict(os.environ, HOME=home), capture_output=True, text=True)
    if done.returncode != 0:
        failures.append("completion of %s: exit %d, %s" % (words, done.returncode, done.stderr.strip()))
    return sorted(line for line in done.stdout.split("\n") if line)


def check_completion(option_names):
    with tempfile.TemporaryDirectory(prefix="tessary-manual-test.") as work:
        palm = os.path.join(work, "palm")
        for user in ("Alice Baker", "Bob Smith", "Ann"):
            os.makedirs(os.path.join(palm, user, "tessary"))
        os.makedirs(os.path.join(palm, "Not a user"))  # no "tessary" folder in it
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, "Palm", "Carl", "tessary"))
        cases = [
            # words on the command line, the last being completed -> expected
            (["--"], sorted(option_names)),
            (["--s"], sorted(o for o in option_names if o.startswith("--s"))),
            (["--palm-dir", palm, "--user", ""], ["Alice Baker", "Ann", "Bob Smith"]),
            (["--palm-dir", palm, "--user", "A"], ["Alice Baker", "Ann"]),
            (["--palm-dir", "=", palm, "--user", "=", "B"], ["Bob Smith"]),
            (["--user", ""], ["Carl"]),  # the default Palm folder, under HOME
            (["--palm-dir", os.path.join(work, "pa")], [palm]),
            (["--data-dir", os.path.join(palm, "A")], [os.path.join(palm, "Alice Baker"),
                                                       os.path.join(palm, "Ann")]),
        ]
        for words, expected in cases:
            got = complete(words, home)
            check("completion of %s" % words, got == expected, "got %s, expected %s" % (got, expected))


text = help_text()
from_help = help_options(text)
with open(manual_page, encoding="utf-8") as f:
    lines = f.read().split("\n")
compare_options(from_help, manual_options(lines))
option_names = [tag.split()[0] for tag, _ in from_help]
synopsis = manual_synopsis_options(lines)
check("the manual page's SYNOPSIS names every option of --help", set(option_names) <= synopsis,
      "missing %s" % sorted(set(option_names) - synopsis))
check("the manual page's SYNOPSIS names only options of --help", synopsis <= set(option_names),
      "unknown %s" % sorted(synopsis - set(option_names)))
usage = help_usage_options(text)
check("--help's usage names only its options", usage <= set(option_names), "unknown %s" % sorted(usage - set(option_names)))
check_completion(option_names)

for failure in failures:
    print("FAILED: " + failure)
sys.exit(1 if failures else 0)
