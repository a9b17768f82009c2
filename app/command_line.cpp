// The table of options and the two things made from it: the reading of the
// arguments and the usage text of --help.
#include "app/command_line.h"

#include <algorithm>
#include <set>

#include "platform/palm_user_directory.h"
#include "platform/path_rules.h"

#ifndef TESSARY_VERSION
#error "TESSARY_VERSION must be set by the build"
#endif

namespace {

#ifdef _WIN32
// Turns the program's arguments into an UpgradeOptions and builds the usage text, both from the
// rows of kOptions. readCommandLine finds the row for each argument with rowOf, applies the row's
// flag, text or set function, and collects the names given; conflict checks those names once the
// loop is done. usageText goes through the same rows twice, in synopsis for the bracketed items
// and in optionLines for the help column. The order of the rows therefore decides the order of the
// help and which conflict is reported first.
constexpr const char* kProgram = "tessary-upgrade-console";
// Printed in --help as it stands; nothing in this code looks the variable up.
constexpr const char* kApplicationDataFolder = "%APPDATA%";
#else
constexpr const char* kProgram = "tessary-upgrade";
constexpr const char* kApplicationDataFolder = "$XDG_DATA_HOME or ~/.local/share";
#endif

// --help: the option's name and argument fill this column, its words follow.
constexpr size_t kOptionColumn = 14;
// The conversion's synopsis wraps at this width, so that after
// "Usage: tessary-upgrade " its lines fit in 80 columns.
constexpr size_t kSynopsisWidth = 57;

// Names are compared exactly, so "Ann" and "ann" count as two users. On a repeat the list is left
// unchanged and the error line is returned; the empty string means success.
std::string addUser(UpgradeOptions& options, const std::string& name) {
  for (const std::string& earlier : options.users) {
    if (earlier == name) return pointToHelp("--user '" + name + "' is given twice");
  }
  options.users.push_back(name);
  return std::string();
}

// The folders' missing lines have never pointed to --help; scripts may read
// them, so they stay as they are. The help words are kept one line of
// --help a line.
// clang-format off
const std::vector<OptionRow> kOptions = {
    {.name = "--palm-dir",
     .argument = "DIR",
     .help = {"the Palm desktop folder: one sub-folder per Palm user, each",
              "holding a \"tessary\" folder with the 2.0 tables",
              "(default: {palm folder})"},
     .text = &UpgradeOptions::palmFolder,
     .missing = "--palm-dir needs a folder",
     .inSynopsis = true},
    {.name = "--data-dir",
     .argument = "DIR",
     .help = {"use DIR instead of the application-data folder",
              "({data folder}); the library is made in",
              "{library path}"},
     .text = &UpgradeOptions::dataFolder,
     .missing = "--data-dir needs a folder",
     .inSynopsis = true},
    {.name = "--no-backup",
     .argument = "",
     .help = {"do not copy the 2.0 tables into a backup folder before",
              "the page maps are repaired (by default they are copied",
              "into {backup path})"},
     .flag = &UpgradeOptions::backup,
     .flagTo = false,
     .inSynopsis = true},
    {.name = "--user",
     .argument = "NAME",
     .help = {"convert the Palm user NAME without showing the user list;",
              "repeat it to convert several users in that order"},
     .set = addUser,
     .missing = "--user needs the name of a Palm user (see --help)",
     .inSynopsis = true,
     .repeated = true},
    {.name = "--all-users",
     .argument = "",
     .help = {"convert every Palm user, in the order of the list"},
     .flag = &UpgradeOptions::allUsers,
     .notWith = "--user",
     .inSynopsis = true},
    {.name = "--overwrite",
     .argument = "",
     .help = {"answer Yes to \"Data already exists\" (replace the library",
              "found); without it that question is answered No whenever",
              "--user, --all-users or --yes is given"},
     .flag = &UpgradeOptions::overwrite,
     .inSynopsis = true},
    {.name = "--yes",
     .argument = "",
     .help = {"answer Yes to \"Would you like to convert more data?\"; with",
              "--user or --all-users the run always goes on to the next",
              "listed user and stops after the last"},
     .flag = &UpgradeOptions::yes,
     .inSynopsis = true},
    {.name = "--salvage",
     .argument = "",
     .help = {"convert what can be read of damaged 2.0 data instead of",
              "stopping at the damage: a page whose text is damaged keeps",
              "what can be read (or is left out when nothing can), a book",
              "that cannot be read is left out, and each is listed in the",
              "summary and the report; the 2.0 files of a damaged book",
              "are never changed"},
     .flag = &UpgradeOptions::salvage,
     .inSynopsis = true},
    {.name = "--survey",
     .argument = "",
     .help = {"change nothing: list each Palm user's books (pages, bytes,",
              "the longest page), the encrypted books that stop the",
              "conversion, the pages it leaves out and what the page-map",
              "repair would change; with the options of a conversion it",
              "previews that command: its users, what happens to the",
              "library in place, where the backup goes, and with",
              "--salvage what damage it would read past"},
     .flag = &UpgradeOptions::survey},
    {.name = "--json",
     .argument = "",
     .help = {"with --survey: the same as one JSON document"},
     .flag = &UpgradeOptions::json,
     .onlyWith = "--survey"},
    // "/?" is how a Windows user asks a console program for its usage.
    {.name = "--help",
     .argument = "",
     .help = {"show the usage and the options, and exit"},
     .action = CommandLine::kHelp,
     .aliases = {"-h", "/?"}},
    {.name = "--version",
     .argument = "",
     .help = {"show the program's name and version and exit"},
     .action = CommandLine::kVersion},
};
// clang-format on

bool hasArgument(const OptionRow& row) { return row.argument[0] != '\0'; }

// Compares the whole argument. The form with "=" is left to rowOf, which accepts it for the main
// name only, not for an alias.
bool isSpelling(const OptionRow& row, const std::string& arg) {
  if (arg == row.name) return true;
  for (const char* alias : row.aliases) {
    if (arg == alias) return true;
  }
  return false;
}

// The row arg names: "--name", an alias, or "--name=VALUE" for an option
// with an argument (inlineValue then set); null for none.
const OptionRow* rowOf(const std::string& arg, bool& inlineValue, std::string& value) {
  for (const OptionRow& row : kOptions) {
    if (isSpelling(row, arg)) return &row;
    // The "=" is part of the prefix, so "--users=Ann" does not match "--user". For "--user=Ann"
    // the prefix is 7 characters long and the value is "Ann"; a later "=" stays in the value, so
    // "--data-dir=a=b" gives "a=b".
    const std::string prefix = std::string(row.name) + "=";
    // An option without an argument does not match here, so "--yes=1" finds no row and is reported
    // as an unknown argument.
    if (hasArgument(row) && arg.rfind(prefix, 0) == 0) {
      inlineValue = true;
      value = arg.substr(prefix.size());
      return &row;
    }
  }
  return nullptr;
}

// Options that do not go together, in the order of the table; "" when none.
std::string conflict(const std::set<std::string>& given) {
  // Goes through the table, not the arguments, so the same options give the same message in
  // whatever order they were typed.
  for (const OptionRow& row : kOptions) {
    if (!given.count(row.name)) continue;
    // One row of a pair is enough to hold the rule: only --all-users names --user, yet both
    // "--user Ann --all-users" and the reverse are caught, since given holds both names by then.
    if (row.notWith[0] != '\0' && given.count(row.notWith)) {
      return pointToHelp(std::string(row.notWith) + " and " + row.name + " do not go together");
    }
    if (row.onlyWith[0] != '\0' && !given.count(row.onlyWith)) {
      return pointToHelp(std::string(row.name) + " goes only with " + row.onlyWith);
    }
  }
  return std::string();
}

// Replaces the first occurrence only, so a help line can hold each placeholder once. Text without
// the placeholder comes back unchanged, which lets optionLines try every placeholder on every
// line.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// "[--name ARG]" or "[--name ARG]..." for the synopsis.
std::string synopsisItem(const OptionRow& row) {
  std::string item = std::string("[") + row.name;
  if (hasArgument(row)) item += std::string(" ") + row.argument;
  return item + "]" + (row.repeated ? "..." : "");
}

// Fills lines greedily. lineWidth counts the items and the spaces between them but not the lead,
// and later lines are indented by the lead's length so that the items line up under the first.
std::string synopsis() {
  const std::string lead = std::string("Usage: ") + kProgram + " ";
  std::string text = lead;
  size_t lineWidth = 0;
  for (const OptionRow& row : kOptions) {
    if (!row.inSynopsis) continue;
    const std::string item = synopsisItem(row);
    // The first three items take 16 + 1 + 16 + 1 + 13 = 47 columns; "[--user NAME]..." would make
    // 64, over 57, so it starts the next line. The test for lineWidth > 0 keeps an item wider than
    // the limit from leaving an empty line before it.
    if (lineWidth > 0 && lineWidth + 1 + item.size() > kSynopsisWidth) {
      text += "\n" + std::string(lead.size(), ' ');
      lineWidth = 0;
    }
    if (lineWidth > 0) {
      text += " ";
      ++lineWidth;
    }
    text += item;
    lineWidth += item.size();
  }
  return text + "\n";
}

std::string optionLines() {
  std::string text;
  for (const OptionRow& row : kOptions) {
    std::string tag = row.name;
    if (hasArgument(row)) tag += std::string(" ") + row.argument;
    // The max keeps resize from cutting a tag longer than the column. "--palm-dir DIR" is exactly
    // 14 characters, and "--yes" is padded with 9 spaces.
    tag.resize(std::max(tag.size(), kOptionColumn), ' ');
    for (size_t i = 0; i < row.help.size(); ++i) {
      // The placeholders are filled in when the help is printed, since the default Palm folder
      // comes from a call and the table holds only fixed strings.
      std::string words = replaced(row.help[i], "{palm folder}", platform::defaultPalmFolder());
      words = replaced(words, "{data folder}", kApplicationDataFolder);
      // Paths in the system's own form, as the messages give them.
      words =
          replaced(words, "{library path}", platform::paths::shown("DIR/tessary/<Palm user>/My Collection"));
      words = replaced(words, "{backup path}", platform::paths::shown("<2.0 folder>/backup-YYYYMMDD-HHMMSS"));
      // Later lines of an option are indented by the padded tag's own size, so they stay under the
      // first even when a tag is wider than the column.
      text += "  " + (i == 0 ? tag : std::string(tag.size(), ' ')) + "  " + words + "\n";
    }
  }
  return text;
}

}  // namespace

const char* commandName() { return kProgram; }

const std::vector<OptionRow>& optionRows() { return kOptions; }

std::string pointToHelp(const std::string& what) { return what + " (see --help)"; }

// TESSARY_VERSION has to expand to a quoted string; a bare number would not compile here.
std::string versionLine() { return std::string(kProgram) + " " + TESSARY_VERSION; }

CommandLine readCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  // The defaults go in before the loop, so that --palm-dir simply replaces the folder.
  line.options.palmFolder = platform::defaultPalmFolder();
  line.options.offerSalvage = true;
  std::set<std::string> given;
  // Returns a copy of line with the options read so far still in it, so a caller must look at
  // action before using options.
  auto wrong = [&line](const std::string& error) {
    line.action = CommandLine::kUsageError;
    line.error = error;
    return line;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Both are declared inside the loop, so that a value from one argument cannot carry over to
    // the next.
    bool inlineValue = false;
    std::string value;
    const OptionRow* row = rowOf(arg, inlineValue, value);
    if (!row) return wrong(pointToHelp("unknown argument '" + arg + "'"));
    // Returns at once, without looking at later arguments or at conflicts: "--help --bogus" shows
    // the help, while "--bogus --help" is an error. "--json --help" also shows the help, although
    // --json alone is refused.
    if (row->action != CommandLine::kRun) {
      line.action = row->action;
      return line;
    }
    if (hasArgument(*row) && !inlineValue) {
      if (i + 1 >= args.size()) return wrong(row->missing);
      // The next argument is taken whatever it looks like: "--user --yes" names a user "--yes" and
      // does not set the yes option. Advancing i keeps the value from being read as an option
      // itself.
      value = args[++i];
    }
    // Catches both "--user=" and an empty next argument, so neither a text field nor a set
    // function is given an empty value.
    if (hasArgument(*row) && value.empty()) return wrong(row->missing);
    // flagTo carries the direction: --no-backup stores false in backup, while the other flag rows
    // keep the default and store true.
    if (row->flag) line.options.*(row->flag) = row->flagTo;
    if (row->text) line.options.*(row->text) = value;
    const std::string error = row->set ? row->set(line.options, value) : std::string();
    if (!error.empty()) return wrong(error);
    // The row's main name is stored, not arg, because conflict looks up main names: "--user=Ann"
    // is recorded as "--user".
    given.insert(row->name);
  }
  const std::string error = conflict(given);
  if (!error.empty()) return wrong(error);
  return line;
}

std::string usageText() {
  // The seven spaces match the width of "Usage: ", so both program names line up. --survey and
  // --json have no inSynopsis mark and appear in this second form instead. Apart from the synopsis
  // and optionLines, the text is fixed: option names and exit statuses in it do not follow the
  // table and have to be changed by hand.
  return synopsis() + "       " + kProgram + " --survey [--json] [any of the options above]\n" +
         "\n"
         "Converts the Tessary 2.0 notebook of a Palm desktop user into a Tessary 3.0\n"
         "library \"My Collection\" and registers it in datasource.ini; with several\n"
         "Palm users it offers to convert the next one. Questions are asked on the\n"
         "terminal, one line of answer each (also from a pipe).\n"
         "\n" +
         optionLines() +
         "\n"
         "With --user or --all-users no question is asked: messages are shown and the\n"
         "run goes on.\n"
         "\n"
         "Exit status: 0 when every conversion finished or was stopped by you, 1 when\n"
         "one ended with an error message, 2 on a wrong command line (also an unknown\n"
         "user, or options that do not go together), before anything is touched.\n"
         "With --salvage: 3 when a conversion finished but damage left a page or a book\n"
         "out or cut short. 4 when a conversion finished but its report could not be\n"
         "written whole (the library is converted and registered all the same).\n"
         "--survey: 0, or 1 when a user's 2.0 data could not be read.\n"
         "A Palm folder that does not exist: a message and 1, for both.\n";
}
